// Perches: the directories under `{kiv home}/zellery` through which sessions receive messages.
//
//   zellery/{id}/                     a flat perch
//   zellery/{parent}/nested/{id}/     a perch nested under another one
//
// Each holds `info.json` (who owns it), `ready` (present while it is marked online), `status`
// ("online" or "offline") and `inbox/`, one file per message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "zell/guarded_fs.h"
#include "zell/invocation.h"

namespace zell::tool {

// Where a command that works on perches works: the product home, its perch root, and the base
// below which no link is trusted (see link_free_base).
struct PerchHome {
  std::filesystem::path kiv;
  std::filesystem::path root;
  std::filesystem::path base;
};

// An id given to a command, and what its messages call it ("perch id", "agent id"). An id not
// given is not checked.
struct GivenId {
  std::string_view what;
  std::optional<std::string_view> id;
};

// How a command that works on perches opens: its home, or the exit code it ends with.
struct Opening {
  std::optional<PerchHome> home;
  int exit_code = 0;
};

// The opening of every command that works on perches. Each given id is checked in turn: the
// first invalid one ends the command with exit 2 and invalid_id_message. Then the product home
// is found: none ends it with exit 1 and "zell {command}: no home directory; set HOME or
// KIV_HOME". The message goes to standard error; nothing is created.
Opening open_perch_home(std::string_view command, std::initializer_list<GivenId> ids,
                        const Invocation& inv);

// Perch ids name directories, so they are kept to a safe alphabet: 1 to 64 letters, digits,
// '-', '_' and '.', not starting with '.'. No valid id can climb out of the perch root.
bool is_valid_perch_id(std::string_view id) noexcept;

// The message that reports an invalid id given to `command`.
std::string invalid_id_message(std::string_view command, std::string_view what,
                               std::string_view id);

std::filesystem::path perch_root(const std::filesystem::path& kiv_home);
std::filesystem::path flat_perch_dir(const std::filesystem::path& root, std::string_view id);
std::filesystem::path nested_perch_dir(const std::filesystem::path& root, std::string_view parent,
                                       std::string_view id);

// The psyche perch id of live agent `id`.
std::string psyche_id(std::string_view agent_id);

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

// Writes `info` as the perch's info.json, whole or not at all. Returns the error text on failure.
std::optional<std::string> write_info(const std::filesystem::path& perch_dir,
                                      const nlohmann::ordered_json& info);

// The owner pid recorded in an info.json object, when it is an unsigned integer.
std::optional<std::uint64_t> owner_pid(const nlohmann::json& info);

// The text of `status` without surrounding white space, or none.
std::optional<std::string> read_status(const std::filesystem::path& perch_dir);

// Online: marked ready and its owner process is alive. A `ready` whose status cannot be read
// does not count as marked.
bool is_online(const std::filesystem::path& perch_dir);

// The owner pid of a perch that is online (see is_online), or none.
std::optional<std::uint64_t> online_owner(const std::filesystem::path& perch_dir);

// "DUPLICATE: perch {id} is already polled by a running process", the refusal of a command that
// would claim a perch that another process holds.
std::string duplicate_message(std::string_view id);

// Takes the lock of the perch directory `dir` (created if missing) for `command`, so that of
// two commands that claim one perch at the same moment only one goes on. Returns the exit code
// when this command must stop, after saying why on standard error: the duplicate message when
// another process holds the lock, an error when it cannot be taken.
std::optional<int> take_perch_lock(const std::filesystem::path& dir, std::string_view command,
                                   std::string_view id, std::optional<PerchLock>& lock,
                                   const Invocation& inv);

// The session id a perch records: `given` when set, else ZELL_SESSION_ID when set and not empty,
// else one made up of the tool's pid and the time ("zell-{pid}-{timestamp}").
std::string session_id_for(const Invocation& inv,
                           const std::optional<std::string>& given = std::nullopt);

// Writes `contents` to `path` through a temporary file in the same directory and a rename, so a
// reader never sees half a file. Returns the error text on failure.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view contents);

// Refuses to write through a link: an error text naming the first symbolic link (or junction)
// on the way from `base` (the home the user gave) down to the perch directory `perch_dir` or its
// inbox, or none.
std::optional<std::string> refuse_links(const std::filesystem::path& base,
                                        const std::filesystem::path& perch_dir);

// A perch directory name as it may be shown on a terminal: as it is when it holds only printable
// text, else as a JSON string with every control character and every non-ASCII character escaped.
std::string shown_name(std::string_view name);

// Marks a perch online (status, ready) or offline (ready removed, status). Returns the error
// text when the perch could not be marked so.
std::optional<std::string> mark_online(const std::filesystem::path& perch_dir);
std::optional<std::string> mark_offline(const std::filesystem::path& perch_dir);

// UTC now as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_timestamp_now();

// Message files waiting in an inbox, oldest first (by modification time, then name). Entries
// whose names start with '.' or end in ".tmp" are writers' work in progress and are skipped.
std::vector<std::filesystem::path> inbox_messages(const std::filesystem::path& inbox);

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
