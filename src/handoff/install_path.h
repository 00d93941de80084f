#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zell::handoff {

// The directory in which the plugin manager installed the tool's own plugin ("kiv@tesmo"), read
// from the parsed `installed_plugins.json`. Only the first install record counts. The result is a
// view into `manifest` and lives as long as it does; any wrong shape gives an absent result.
std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) noexcept;

}  // namespace zell::handoff
