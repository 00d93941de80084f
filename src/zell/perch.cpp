/*
 * Keeps the state of a perch as files in its directory and answers questions about it from those
 * files. An id is checked first, because it becomes a path component under the perch root; the
 * directory is then read through `read_info` and `read_status`, and changed through `write_info`,
 * `mark_online` and `mark_offline`, which share one atomic write. Whether a perch is online is
 * decided by the ready file together with a live owner pid, never by the text in the status file.
 * `scan_perches` applies the same tests to each perch it finds.
 */
#include "zell/perch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <tuple>
#include <type_traits>

#include "handoff/contract.h"
#include "platform/exec.h"
#include "text/utf8.h"
#include "zell/fault.h"
#include "zell/handoff_check.h"
#include "zell/names.h"
#include "zell/text.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

// Explicit ranges keep the answer independent of the locale. No path separator and no ':' is in
// the set, so an accepted id stays a single path component.
bool id_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

// The limit counts bytes. Refusing a leading '.' also rules out "." and "..", which would name the
// root itself or its parent.
bool is_valid_perch_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64 || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), id_char);
}

// Bytes that are not UTF-8 are replaced in the shown id; with the default error handler `dump`
// would throw on them.
std::string invalid_id_message(std::string_view command, std::string_view what,
                               std::string_view id) {
  // The id is shown as a JSON string so that control characters cannot reach the terminal.
  const auto shown =
      nlohmann::json(std::string(id)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "zell " + std::string(command) + ": invalid " + std::string(what) + " " + shown +
         ": use 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'";
}

Opening open_perch_home(std::string_view command, std::initializer_list<GivenId> ids,
                        const Invocation& inv) {
  // Ids are checked before the home is looked up, so a bad id gives 2 even where no home is set.
  // The first bad one ends the check, and an id that was not given is passed over.
  for (const auto& given : ids) {
    if (given.id && !is_valid_perch_id(*given.id)) {
      inv.err << invalid_id_message(command, given.what, *given.id) << '\n';
      return {std::nullopt, 2};
    }
  }
  const auto kiv = kiv_home(inv.env);
  if (!kiv) {
    inv.err << "zell " << command << ": no home directory; set HOME or KIV_HOME\n";
    return {std::nullopt, 1};
  }
  return {PerchHome{*kiv, perch_root(*kiv), link_free_base(inv.env).value_or(*kiv)}, 0};
}

fs::path perch_root(const fs::path& kiv_home) { return kiv_home / contract::kPerchRootName; }

// The id must have passed `is_valid_perch_id`: joining an absolute path would discard `root`, and
// ".." would climb out of it.
fs::path flat_perch_dir(const fs::path& root, std::string_view id) {
  return root / path_from_utf8(id);
}

fs::path nested_perch_dir(const fs::path& root, std::string_view parent, std::string_view id) {
  return root / path_from_utf8(parent) / contract::kNestedDirName / path_from_utf8(id);
}

std::string psyche_id(std::string_view agent_id) {
  return std::string(agent_id) + std::string(contract::kPsycheSuffix);
}

// The link itself is examined, not its target, so a dangling link counts as present. `unknown`
// covers failures such as a directory that may not be searched, which callers must not mistake for
// absence.
Presence presence_of(const fs::path& path, std::error_code* why) {
  std::error_code ec;
  // The error code is set also when nothing is there; only then is the type `not_found`.
  const auto type = fs::symlink_status(path, ec).type();
  const auto presence = type == fs::file_type::not_found ? Presence::absent
                        : ec                             ? Presence::unknown
                                                         : Presence::present;
  if (why != nullptr) *why = presence == Presence::unknown ? ec : std::error_code();
  return presence;
}

// None stands alike for a missing, unreadable, malformed or non-object file. The ordered variant
// keeps the members in file order, so info that is read, changed and written back is not
// reshuffled.
template <class Json>
std::optional<Json> read_info(const fs::path& perch_dir) {
  const auto text = read_file(perch_dir / kInfoFile, kInfoLimit);
  if (!text) return std::nullopt;
  Json doc;
  if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
    doc = parse_ordered_json(*text);
  } else {
    doc = parse_json(*text);
  }
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}
// The template body is visible only in this file, so another JSON type needs its own instantiation
// here.
template std::optional<nlohmann::json> read_info(const fs::path&);
template std::optional<nlohmann::ordered_json> read_info(const fs::path&);

std::optional<std::string> write_info(const fs::path& perch_dir,
                                      const nlohmann::ordered_json& info) {
  return write_file_atomically(perch_dir / kInfoFile,
                               info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The parser stores a non-negative integer as unsigned, so -5, 12.0 and "12" all yield none. A
// value set in memory from a signed int is refused too, until it has been written and parsed
// again.
std::optional<std::uint64_t> owner_pid(const nlohmann::json& info) {
  const auto it = info.find("pid");
  if (it == info.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// None means the file could not be read; a blank file gives an empty string. For " online\n",
// `first` is 1 and `last` is 6, so 6 characters are kept.
std::optional<std::string> read_status(const fs::path& perch_dir) {
  auto text = read_file(perch_dir / kStatusFile, kStatusLimit);
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text->find_last_not_of(" \t\r\n");
  return text->substr(first, last - first + 1);
}

// The liveness test keeps a ready file left behind by a dead process from holding the perch
// online.
std::optional<std::uint64_t> online_owner(const fs::path& perch_dir) {
  if (presence_of(perch_dir / kReadyFile) != Presence::present) return std::nullopt;
  const auto info = read_info(perch_dir);
  if (!info) return std::nullopt;
  const auto pid = owner_pid(*info);
  if (!pid || !platform::is_process_alive(*pid)) return std::nullopt;
  return pid;
}

bool is_online(const fs::path& perch_dir) { return online_owner(perch_dir).has_value(); }

std::string duplicate_message(std::string_view id) {
  return std::string(contract::kDuplicateMarker) + " perch " + std::string(id) +
         " is already polled by a running process";
}

// None means the lock is now held in `lock`; otherwise the message is already printed and the
// value is the exit code to end with.
std::optional<int> take_perch_lock(const fs::path& dir, std::string_view command,
                                   std::string_view id, std::optional<PerchLock>& lock,
                                   const Invocation& inv) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The error code is tested, not the return value, which is false also when the directory already
  // exists.
  if (ec) {
    inv.err << "zell " << command << ": cannot create perch " << utf8_of(dir) << ": "
            << ec.message() << '\n';
    return 1;
  }
  switch (PerchLock::take(dir, lock, ec)) {
    case PerchLock::Outcome::taken:
      return std::nullopt;
    case PerchLock::Outcome::busy:
      inv.err << duplicate_message(id) << '\n';
      return contract::kDuplicateExitCode;
    case PerchLock::Outcome::failed:
      break;
  }
  inv.err << "zell " << command << ": cannot lock perch " << utf8_of(dir) << ": " << ec.message()
          << '\n';
  return 1;
}

// A given id wins even when empty, whereas an empty variable counts as unset. The fallback joins
// pid and current time, so a later process that reuses the pid gets a different id.
std::string session_id_for(const Invocation& inv, const std::optional<std::string>& given) {
  if (given) return *given;
  if (auto v = platform::find_env(inv.env, std::string(kSessionIdVar)); v && !v->empty()) return *v;
  return "zell-" + std::to_string(inv.pid) + "-" + utc_timestamp_now();
}

std::optional<std::string> refuse_links(const fs::path& base, const fs::path& perch_dir) {
  const auto link = first_link_below(base, perch_dir / kInboxDir);
  if (!link) return std::nullopt;
  return utf8_of(*link) +
         " is a symbolic link; the tool never writes or deletes through a link in its home: "
         "replace it with a directory";
}

std::string shown_name(std::string_view name) {
  // Printable ASCII and well-formed UTF-8 without C1 controls (U+0080 to U+009F) pass as they are.
  bool plain = true;
  // The scan goes by code point, not by byte: the bytes 0x80 to 0x9F are harmless inside a longer
  // sequence but are controls as code points.
  for (std::size_t i = 0; i < name.size() && plain;) {
    const text::Decoded d = text::decode_utf8(name, i);
    plain = d.valid && d.code >= 0x20 && d.code != 0x7F && (d.code < 0x80 || d.code > 0x9F);
    i += d.length;
  }
  if (plain) return std::string(name);
  return nlohmann::json(std::string(name))
      .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

namespace {

// The system's reason for the last failed call.
std::string last_error() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

// The temporary file lies beside the target, so the rename stays within one file system and a
// reader finds either the old contents or the new, never a part. The pid in its name keeps two
// processes from writing the same temporary file.
std::optional<std::string> write_file_atomically(const fs::path& path, std::string_view contents) {
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(platform::current_process_id());
  const auto cannot_write = [&](const std::string& why) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return "cannot write " + utf8_of(path) + ": " + why;
  };
  errno = 0;
#ifdef _WIN32
  std::FILE* out = ::_wfopen(tmp.c_str(), L"wb");
#else
  std::FILE* out = std::fopen(tmp.c_str(), "wbe");
#endif
  if (out == nullptr) return cannot_write(last_error());
  // `fwrite` may only fill the buffer; the flush brings out a full disk while its reason can still
  // be read.
  const bool written = std::fwrite(contents.data(), 1, contents.size(), out) == contents.size() &&
                       std::fflush(out) == 0;
  // The reason is saved before `fclose`, which may overwrite errno. The close is checked as well,
  // since some file systems report a lost write only then.
  const std::string why = written ? std::string() : last_error();
  const bool closed = std::fclose(out) == 0;
  if (!written) return cannot_write(why);
  if (!closed) return cannot_write(last_error());
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return cannot_write(ec.message());
  return std::nullopt;
}

// The ready file comes last because `online_owner` looks for it: if the status write fails, the
// perch has not been announced.
std::optional<std::string> mark_online(const fs::path& perch_dir) {
  if (auto err = write_file_atomically(perch_dir / kStatusFile, kStatusOnline)) return err;
  return write_file_atomically(perch_dir / kReadyFile, "");
}

// Reverse order of `mark_online`: once the ready file is gone the perch is offline, even if the
// status write then fails. Removing a file that is not there is no error, so a repeated call
// succeeds.
std::optional<std::string> mark_offline(const fs::path& perch_dir) {
  std::error_code ec;
  fs::remove(perch_dir / kReadyFile, ec);
  if (ec) return "cannot remove " + utf8_of(perch_dir / kReadyFile) + ": " + ec.message();
  return write_file_atomically(perch_dir / kStatusFile, kStatusOffline);
}

std::string utc_timestamp_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  // What is left after the whole days is the time of day: 32587 seconds become 09:03:07.
  const hh_mm_ss hms{now - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// Returns the messages oldest first. An inbox that cannot be opened gives the same empty list as
// one without messages.
std::vector<fs::path> inbox_messages(const fs::path& inbox) {
  struct Item {
    fs::file_time_type time;
    fs::path path;
  };
  std::vector<Item> items;
  std::error_code ec;
  fs::directory_iterator it(inbox, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto name = utf8_of(it->path().filename());
    if (name.empty() || name.front() == '.') continue;
    // "7.json.tmp" is skipped, "7.tmp.json" is not. The size test must come first, as `compare`
    // throws when the start position wraps past the end.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
        !fault_is(Fault::inbox_delivers_tmp)) {
      continue;
    }
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const auto t = it->last_write_time(fec);
    // A message whose time cannot be read is kept and sorts as the oldest.
    items.push_back({fec ? fs::file_time_type::min() : t, it->path()});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (fault_is(Fault::inbox_newest_first)) {
      return std::tie(b.time, b.path) < std::tie(a.time, a.path);
    }
    // The path settles equal times, so messages written within one clock tick keep a stable order.
    return std::tie(a.time, a.path) < std::tie(b.time, b.path);
  });
  std::vector<fs::path> out;
  out.reserve(items.size());
  for (auto& i : items) out.push_back(std::move(i.path));
  return out;
}

std::vector<PerchEntry> scan_perches(const fs::path& root) {
  std::vector<PerchEntry> found;
  auto consider = [&](const fs::path& dir, std::optional<std::string> parent) {
    // A directory whose info.json cannot be looked at is not listed.
    if (presence_of(dir / kInfoFile) != Presence::present) return;
    PerchEntry e;
    e.id = utf8_of(dir.filename());
    e.parent = std::move(parent);
    e.dir = dir;
    // A perch with malformed info is still listed, without info and as offline.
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
    // A directory that is not listed itself still has its nested perches looked at.
    consider(dir, std::nullopt);

    std::error_code nec;
    fs::directory_iterator nested(dir / contract::kNestedDirName, nec);
    if (nec) continue;
    for (const fs::directory_iterator nend; nested != nend; nested.increment(nec)) {
      if (nec) break;
      std::error_code ndec;
      if (nested->is_directory(ndec)) consider(nested->path(), utf8_of(dir.filename()));
    }
  }
  std::sort(found.begin(), found.end(), [](const PerchEntry& a, const PerchEntry& b) {
    // An absent parent sorts before any name, so a top-level perch precedes nested ones of the
    // same id.
    return std::tie(a.id, a.parent) < std::tie(b.id, b.parent);
  });
  return found;
}

}  // namespace zell::tool
