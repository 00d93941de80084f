// Where the plugin manager keeps its manifest of installed plugins under a home. The tool reads
// it there, the suite's fixtures write it there: one definition keeps the two on the same file.
#pragma once

#include <filesystem>

namespace zell::handoff {

// `.claude/plugins/installed_plugins.json` of `home`.
std::filesystem::path manifest_path(const std::filesystem::path& home);

}  // namespace zell::handoff
