// Finding every perch under the perch root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zell::tool {

// One perch found under the root.
struct PerchEntry {
  std::string id;
  std::optional<std::string> parent;  // set for a nested perch
  std::filesystem::path dir;
  std::optional<nlohmann::json> info;
  bool online = false;
};

// Every perch under `root` (a directory with an info.json, flat or nested one level), sorted by
// id and then parent. Unreadable entries are skipped or reported without info; never throws.
std::vector<PerchEntry> scan_perches(const std::filesystem::path& root);

}  // namespace zell::tool
