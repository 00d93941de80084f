/*
 * Lists or empties the directory where a perch's messages wait as files. Listing filters the
 * entries, pairs each kept path with its modification time and sorts the pairs; emptying applies
 * no filter, so it also removes unfinished files and claims directories. Neither reports an error:
 * a directory that cannot be opened counts as empty.
 */
#include "zell/perch_inbox.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "text/path.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

struct Item {
  fs::file_time_type time;
  fs::path path;
};

// Writers' work in progress: a name that starts with '.' or ends in ".tmp".
bool work_in_progress(const std::string& name) {
  if (name.empty() || name.front() == '.') return true;
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Oldest first, then by name.
bool older(const Item& a, const Item& b) {
  return std::tie(a.time, a.path) < std::tie(b.time, b.path);
}

}  // namespace

std::vector<fs::path> inbox_messages(const fs::path& inbox) {
  std::vector<Item> items;
  std::error_code ec;
  fs::directory_iterator it(inbox, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    if (work_in_progress(text::path_bytes(it->path().filename())) || !it->is_regular_file(fec)) {
      continue;
    }
    const auto t = it->last_write_time(fec);
    // A file whose time cannot be read gets the earliest time, so it sorts first instead of being
    // dropped.
    items.push_back({fec ? fs::file_time_type::min() : t, it->path()});
  }
  std::sort(items.begin(), items.end(), older);
  std::vector<fs::path> out;
  out.reserve(items.size());
  for (auto& i : items) out.push_back(std::move(i.path));
  return out;
}

void empty_inbox(const fs::path& inbox) {
  std::error_code ec;
  fs::directory_iterator it(inbox, ec);
  if (ec) return;
  // The paths are gathered before anything is removed, because it is unspecified whether a
  // directory iterator notices entries deleted during its walk.
  std::vector<fs::path> doomed;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    doomed.push_back(it->path());
  }
  for (const auto& p : doomed) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
  }
}

}  // namespace zell::tool
