/*
 * Reads and writes the small files that record who owns a perch and whether it is online. Being
 * online is decided from the presence of the ready file, the pid in info.json and a check that
 * this process is alive; the text of the status file plays no part in it. The two marking
 * functions therefore order their steps around the ready file.
 */
#include "zell/perch_state.h"

#include <type_traits>

#include "platform/exec.h"
#include "text/path.h"
#include "zell/bounded_json.h"
#include "zell/guarded_fs.h"
#include "zell/names.h"

namespace zell::tool {
namespace fs = std::filesystem;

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
// The template's body is visible only in this file, so other files link against these two
// instantiations; a further Json type would need its own here.
template std::optional<nlohmann::json> read_info(const fs::path&);
template std::optional<nlohmann::ordered_json> read_info(const fs::path&);

Result<void> write_info(const fs::path& perch_dir, const nlohmann::ordered_json& info) {
  // Text that is not valid UTF-8 is written with replacement characters; the default handler would
  // throw instead.
  return write_file_atomically(perch_dir / kInfoFile,
                               info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::uint64_t> owner_pid(const nlohmann::json& info) {
  const auto it = info.find("pid");
  // A pid written as -5, 12.0 or "12" is not held as an unsigned integer, so it counts as no pid.
  if (it == info.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> read_status(const fs::path& perch_dir) {
  auto text = read_file(perch_dir / kStatusFile, kStatusLimit);
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of(" \t\r\n");
  // A status of nothing but white space gives an empty string, not none. For " online\n", first is
  // 1 and last is 6, so the six characters of "online" are kept.
  if (first == std::string::npos) return std::string();
  const auto last = text->find_last_not_of(" \t\r\n");
  return text->substr(first, last - first + 1);
}

std::optional<std::uint64_t> online_owner(const fs::path& perch_dir) {
  if (presence_of(perch_dir / kReadyFile) != Presence::present) return std::nullopt;
  const auto info = read_info(perch_dir);
  if (!info) return std::nullopt;
  const auto pid = owner_pid(*info);
  if (!pid || !platform::is_process_alive(*pid)) return std::nullopt;
  return pid;
}

bool is_online(const fs::path& perch_dir) { return online_owner(perch_dir).has_value(); }

Result<void> mark_online(const fs::path& perch_dir) {
  // The status is written first: if that fails, ready is not written, so a perch that was offline
  // does not become online.
  if (auto done = write_file_atomically(perch_dir / kStatusFile, kStatusOnline); !done) {
    return done;
  }
  return write_file_atomically(perch_dir / kReadyFile, "");
}

Result<void> mark_offline(const fs::path& perch_dir) {
  std::error_code ec;
  // With ready removed first, the perch already counts as offline even if writing the status then
  // fails. A ready that does not exist is no error here, so marking twice works.
  fs::remove(perch_dir / kReadyFile, ec);
  if (ec) return "cannot remove " + text::path_bytes(perch_dir / kReadyFile) + ": " + ec.message();
  return write_file_atomically(perch_dir / kStatusFile, kStatusOffline);
}

}  // namespace zell::tool
