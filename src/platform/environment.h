// Environments as the tool and the suite hand them to a child: the variables, how names compare
// on this platform, and how a child's environment is made of an inherited one. Nothing here
// changes this process's own environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zell::platform {

// One environment variable: its name, in the platform's spelling, and its value.
using EnvVar = std::pair<std::string, std::string>;
using Environment = std::vector<EnvVar>;

// Whether two names are one variable to some platform.
using EnvNameMatch = bool (*)(std::string_view, std::string_view) noexcept;

// Whether two names are one variable on this platform: equal on POSIX; equal without regard to
// ASCII case on Windows (windows::same_env_name).
bool env_names_match(std::string_view a, std::string_view b) noexcept;

// A copy of this process's environment, in the order the system reports it. Entries without
// '=' are skipped. Windows: from GetEnvironmentStringsW, converted to WTF-8; the hidden
// per-drive entries ("=C:=C:\\...") are kept as they are, name starting with '='.
Environment current_environment();

// The value of `name` in `env`, or none; names compare as env_names_match does.
std::optional<std::string> find_env(const Environment& env, const std::string& name);

// `env` with `name` set to `value`: an existing entry of that name (compared as find_env does)
// is replaced in place, keeping its spelling, otherwise the entry is appended.
Environment with_env(Environment env, const std::string& name, const std::string& value);

// The environment of a child: `inherited`, in its order, less every entry named in `removals`
// or in `overrides`, then `overrides` applied in order (a later override of a name replaces an
// earlier one in its place, with its own spelling of the name), so each overridden name appears
// once and an override sets a name that is also removed. Names compare by `same`.
Environment merged_environment(Environment inherited, const Environment& overrides,
                               const std::vector<std::string>& removals,
                               EnvNameMatch same = env_names_match);

// The two variables that may name the user's home directory: HOME and USERPROFILE.
enum class HomeVariable { home, user_profile };

// The one of them looked at first on this platform (the other is looked at when it is unset or
// empty): HOME on POSIX, USERPROFILE on Windows.
HomeVariable first_home_variable() noexcept;

}  // namespace zell::platform
