// Whether the plugin manager has installed another copy of this tool that should take over the
// invocation.
#pragma once

#include <filesystem>
#include <optional>

namespace zell::tool {

// The installed copy of the tool that should run instead of `running_exe`, or none. A handoff is
// pending when the manifest parses, names an absolute install path, that directory holds the
// tool's executable, and that file is not the running executable. An empty or relative install
// path is no install: it is never resolved against the current directory. A missing, unreadable
// or malformed manifest means none, silently (so does one that is not a regular file, is larger
// than kManifestLimit or nests deeper than kJsonDepthLimit); so does an unknown running
// executable, since then there is no telling whether the copy is this very program.
std::optional<std::filesystem::path> pending_handoff(
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& running_exe);

}  // namespace zell::tool
