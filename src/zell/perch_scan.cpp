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

std::vector<PerchEntry> scan_perches(const fs::path& root) {
  std::vector<PerchEntry> found;
  auto consider = [&](const fs::path& dir, std::optional<std::string> parent) {
    // A directory whose info.json cannot be looked at is not listed.
    if (presence_of(dir / kInfoFile) != Presence::present) return;
    PerchEntry e;
    e.id = text::path_bytes(dir.filename());
    e.parent = std::move(parent);
    e.dir = dir;
    e.info = read_info(dir);
    e.online = is_online(dir);
    found.push_back(std::move(e));
  };

  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    const fs::path dir = it->path();
    consider(dir, std::nullopt);

    std::error_code nec;
    fs::directory_iterator nested(dir / contract::kNestedDirName, nec);
    if (nec) continue;
    for (const fs::directory_iterator nend; nested != nend; nested.increment(nec)) {
      if (nec) break;
      std::error_code ndec;
      if (nested->is_directory(ndec)) consider(nested->path(), text::path_bytes(dir.filename()));
    }
  }
  std::sort(found.begin(), found.end(), [](const PerchEntry& a, const PerchEntry& b) {
    return std::tie(a.id, a.parent) < std::tie(b.id, b.parent);
  });
  return found;
}

}  // namespace zell::tool
