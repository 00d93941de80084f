// The state of a perch, as the files in its directory record it: `info.json` (who owns it),
// `ready` (present while it is marked online) and `status` ("online" or "offline").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zell/result.h"

namespace zell::tool {

// What is at a path, its last component taken as it is: a link, even a dangling one, is there.
enum class Presence {
  absent,   // nothing: the path, or a directory on the way to it, does not exist
  present,
  unknown,  // its status cannot be read (no permission, a name too long, a loop of links...)
};

// What is at `path`; `why`, when given, says why for `unknown` and is cleared otherwise. Each
// caller decides what `unknown` means for it: where taking it for "absent" could overwrite or
// delete something, it must not be taken for absent.
Presence presence_of(const std::filesystem::path& path, std::error_code* why = nullptr);

// `info.json` of a perch as a JSON object (`nlohmann::json`, or `nlohmann::ordered_json` to keep
// the order of its members), or none when it is missing, unreadable, half-written or not an
// object. Never throws.
template <class Json = nlohmann::json>
std::optional<Json> read_info(const std::filesystem::path& perch_dir);
extern template std::optional<nlohmann::json> read_info(const std::filesystem::path&);
extern template std::optional<nlohmann::ordered_json> read_info(const std::filesystem::path&);

// Writes `info` as the perch's info.json, whole or not at all.
Result<void> write_info(const std::filesystem::path& perch_dir, const nlohmann::ordered_json& info);

// The owner pid recorded in an info.json object, when it is an unsigned integer.
std::optional<std::uint64_t> owner_pid(const nlohmann::json& info);

// The text of `status` without surrounding white space, or none.
std::optional<std::string> read_status(const std::filesystem::path& perch_dir);

// Online: marked ready and its owner process is alive. A `ready` whose status cannot be read
// does not count as marked.
bool is_online(const std::filesystem::path& perch_dir);

// The owner pid of a perch that is online (see is_online), or none.
std::optional<std::uint64_t> online_owner(const std::filesystem::path& perch_dir);

// Marks a perch online (status, ready) or offline (ready removed, status); the error text when
// the perch could not be marked so.
Result<void> mark_online(const std::filesystem::path& perch_dir);
Result<void> mark_offline(const std::filesystem::path& perch_dir);

}  // namespace zell::tool
