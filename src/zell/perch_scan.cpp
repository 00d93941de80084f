#include "zell/perch_scan.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "handoff/contract.h"
#include "text/path.h"
#include "zell/names.h"
#include "zell/perch_state.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

// Adds the perch `dir` to `found` when it is one. A directory whose info.json cannot be looked at
// is not listed.
void add_if_perch(std::vector<PerchEntry>& found, const fs::path& dir,
                  std::optional<std::string> parent) {
  if (presence_of(dir / kInfoFile) != Presence::present) return;
  PerchEntry e;
  e.id = text::path_bytes(dir.filename());
  e.parent = std::move(parent);
  e.dir = dir;
  e.info = read_info(dir);
  e.online = is_online(dir);
  found.push_back(std::move(e));
}

// The directories in `dir`, as far as they can be listed.
std::vector<fs::path> directories_in(const fs::path& dir) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return dirs;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (it->is_directory(dec)) dirs.push_back(it->path());
  }
  return dirs;
}

}  // namespace

std::vector<PerchEntry> scan_perches(const fs::path& root) {
  std::vector<PerchEntry> found;
  for (const auto& dir : directories_in(root)) {
    add_if_perch(found, dir, std::nullopt);
    for (const auto& nested : directories_in(dir / contract::kNestedDirName)) {
      add_if_perch(found, nested, text::path_bytes(dir.filename()));
    }
  }
  std::sort(found.begin(), found.end(), [](const PerchEntry& a, const PerchEntry& b) {
    return std::tie(a.id, a.parent) < std::tie(b.id, b.parent);
  });
  return found;
}

}  // namespace zell::tool
