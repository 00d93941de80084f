/*
 * Moves inbox messages into a per-process subdirectory by rename and back again, so that the
 * file's place alone records who holds it. The pid in the directory's name is what lets a later
 * process tell a live owner from a dead one. No state is kept beyond the file system except a flag
 * for whether this object made its directory. Returning abandoned messages must come before the
 * first claim, because it also empties the directory under this process's own pid.
 */
#include "zell/inbox_claim.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exec.h"
#include "platform/file_system.h"
#include "text/path.h"
#include "zell/guarded_fs.h"
#include "zell/perch_state.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClaimsPrefix = ".claimed-";

// The pid named by a claims directory's name, or none for any other name.
std::optional<std::uint64_t> claims_pid(const std::string& name) {
  if (name.size() <= kClaimsPrefix.size() || name.size() > kClaimsPrefix.size() + 20 ||
      name.compare(0, kClaimsPrefix.size(), kClaimsPrefix) != 0) {
    return std::nullopt;
  }
  const auto digits = name.substr(kClaimsPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(digits);
}

// The paths are gathered before the caller renames or removes anything, so the walk never runs
// over a changing directory. An error ends it with the entries read so far.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace

InboxClaims::InboxClaims(fs::path inbox, std::uint64_t pid)
    : inbox_(std::move(inbox)),
      dir_(inbox_ / text::path_from_bytes(std::string(kClaimsPrefix) + std::to_string(pid)).value()),
      pid_(pid) {}

InboxClaims::~InboxClaims() {
  if (!made_) return;
  std::error_code ignored;
  fs::remove(dir_, ignored);  // only when empty
}

base::Expected<fs::path, InboxClaims::NotClaimed> InboxClaims::claim(const fs::path& message) {
  using Reason = NotClaimed::Reason;
  if (!made_) {
    std::error_code why;
    // A directory that already exists is no error here.
    fs::create_directory(dir_, why);
    if (why) return NotClaimed{Reason::failed, why};
    made_ = true;
  }
  fs::path claimed = dir_ / message.filename();
  auto moved = rename_no_replace(message, claimed);
  if (moved) return claimed;
  const std::error_code why = moved.error();
  // A file its writer still has open may not be renamed yet.
  if (platform::is_held_open_elsewhere(why)) return NotClaimed{Reason::busy, {}};
  // Looked at only after the rename failed, to tell a message taken meanwhile from a real failure.
  if (presence_of(message) == Presence::absent) return NotClaimed{Reason::gone, {}};
  return NotClaimed{Reason::failed, why};
}

InboxClaims::PutBack InboxClaims::put_back(const fs::path& claimed) const {
  const auto name = claimed.filename();
  fs::path to = inbox_ / name;
  for (int n = 1;; ++n) {
    const auto moved = rename_no_replace(claimed, to);
    if (moved) return to;
    const std::error_code ec = moved.error();
    // The own name is tried first, then undelivered-1- to undelivered-1000-; any error but a taken
    // name ends the search at once.
    if (ec != std::errc::file_exists || n > 1000) {
      return "cannot put " + text::path_bytes(claimed) + " back into the inbox: " + ec.message();
    }
    to = inbox_ / (fs::path("undelivered-" + std::to_string(n) + "-") += name);
  }
}

void InboxClaims::return_abandoned() const {
  for (const auto& dir : entries_of(inbox_)) {
    const auto pid = claims_pid(text::path_bytes(dir.filename()));
    // A directory under this pid was left by an earlier process with the same number.
    if (!pid || (*pid != pid_ && platform::is_process_alive(*pid))) continue;
    InboxClaims owner(inbox_, *pid);
    for (const auto& message : entries_of(dir)) (void)owner.put_back(message);
    std::error_code ignored;
    fs::remove(dir, ignored);  // only when all went back
  }
}

}  // namespace zell::tool
