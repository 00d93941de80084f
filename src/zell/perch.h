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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zell/guarded_fs.h"

namespace zell::tool {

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

// `info.json` of a perch as a JSON object, or none when it is missing, unreadable, half-written
// or not an object. Never throws.
std::optional<nlohmann::json> read_info(const std::filesystem::path& perch_dir);

// The owner pid recorded in an info.json object, when it is an unsigned integer.
std::optional<std::uint64_t> owner_pid(const nlohmann::json& info);

// The text of `status` without surrounding white space, or none.
std::optional<std::string> read_status(const std::filesystem::path& perch_dir);

// Online: marked ready and its owner process is alive.
bool is_online(const std::filesystem::path& perch_dir);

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

// Marks a perch online (status, ready) or offline (status, ready removed).
std::optional<std::string> mark_online(const std::filesystem::path& perch_dir);
void mark_offline(const std::filesystem::path& perch_dir);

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
