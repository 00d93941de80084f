// Where the user's home is, and whether the plugin manager has installed another copy of this
// tool that should take over the invocation.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/exec.h"

namespace zell::tool {

// USERPROFILE on Windows and HOME elsewhere, each falling back to the other; none when neither
// is set to a non-empty value.
std::optional<std::filesystem::path> home_directory(const platform::Environment& env);

// The product home: KIV_HOME when set and non-empty, else `.kiv` in the home.
std::optional<std::filesystem::path> kiv_home(const platform::Environment& env);

// Where the tool stops trusting links on the way to what it writes: KIV_HOME as given, else the
// home (so that `.kiv` in it must not be a link either).
std::optional<std::filesystem::path> link_free_base(const platform::Environment& env);

// `.claude/plugins/installed_plugins.json` of `home`.
std::filesystem::path manifest_path(const std::filesystem::path& home);

// The installed copy of the tool that should run instead of `running_exe`, or none. A handoff is
// pending when the manifest parses, names an install path, that directory holds the tool's
// executable, and that file is not the running executable. A missing, unreadable or malformed
// manifest means none, silently (so does one that is not a regular file, is larger than
// kManifestLimit or nests deeper than kJsonDepthLimit); so does an unknown running executable, since then there is no
// telling whether the copy is this very program.
std::optional<std::filesystem::path> pending_handoff(
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& running_exe);

// True when the switch `name` is set to exactly "1".
bool switch_on(const platform::Environment& env, std::string_view name);

}  // namespace zell::tool
