// Marker searches on decoded output: plain, case-sensitive substring tests, nothing trimmed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "handoff/contract.h"
#include "harness/check.h"

namespace zell::test {

inline bool contains(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

// Whether the file system has an entry at `path` (links followed); a file or a directory both
// count. A path that cannot be examined (a link loop, a name too long, no permission) is neither
// there nor absent: it stops the scenario with "cannot examine {path}: {reason}".
inline bool exists(const std::filesystem::path& path) {
  std::error_code error;
  const bool found = std::filesystem::exists(path, error);
  if (error) fail("cannot examine " + quoted(path) + ": " + error.message());
  return found;
}

// "HANDOFF:{id} target=", what a run that starts its own stdio relay prints.
inline std::string relay_marker(std::string_view id) {
  return std::string(contract::kRelayMarkerHead) + std::string(id) +
         std::string(contract::kRelayMarkerTail);
}

}  // namespace zell::test
