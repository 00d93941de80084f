// Marker searches on decoded output: plain, case-sensitive substring tests, nothing trimmed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "handoff/contract.h"

namespace zell::test {

inline bool contains(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

// Whether the file system has an entry at `path` (links followed); a file or a directory both
// count. An entry that cannot be examined counts as absent.
inline bool exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// "HANDOFF:{id} target=", what a run that starts its own stdio relay prints.
inline std::string relay_marker(std::string_view id) {
  return std::string(contract::kRelayMarkerHead) + std::string(id) +
         std::string(contract::kRelayMarkerTail);
}

}  // namespace zell::test
