// File access of the tool that stays bounded and inside its home whatever it finds there: reads
// that take only regular files up to a size limit, JSON whose nesting is bounded, a check that no
// symbolic link (or junction) lies on the way to a directory the tool writes, and the lock that
// makes the duplicate-listener guard atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace zell::tool {

// How much of each file the tool reads at most. A larger file counts as unreadable.
inline constexpr std::size_t kManifestLimit = std::size_t{1} << 20;  // the plugin manifest
inline constexpr std::size_t kInfoLimit = std::size_t{64} << 10;     // a perch's info.json
inline constexpr std::size_t kStatusLimit = std::size_t{4} << 10;    // a perch's status
inline constexpr std::size_t kMessageLimit = std::size_t{16} << 20;  // one inbox message

// JSON nested deeper than this (arrays and objects) counts as malformed.
inline constexpr std::size_t kJsonDepthLimit = 64;

enum class ReadFailure {
  unreadable,   // missing, no permission, or a read error
  not_regular,  // a directory, FIFO, device or socket: never read, so never waited on
  too_large,    // more bytes than the limit
};

// The whole contents of the regular file `path` (a link to one is followed) when it holds at most
// `limit` bytes. Never blocks on a FIFO or device and never reads more than `limit` + 1 bytes.
// On failure `why`, when given, says what was wrong.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit,
                                     ReadFailure* why = nullptr);

// True when no array or object in `text` nests deeper than `max_depth`, counting only brackets
// outside strings (for valid JSON, exactly its nesting).
bool json_depth_within(std::string_view text, std::size_t max_depth) noexcept;

// `text` parsed as JSON, or a discarded value when it is malformed (bytes after the value, a NUL
// byte among them, included) or nested deeper than kJsonDepthLimit. Never throws.
nlohmann::json parse_json(std::string_view text);
nlohmann::ordered_json parse_ordered_json(std::string_view text);

// True when `path` itself is a symbolic link (on Windows also a junction).
bool is_link(const std::filesystem::path& path);

// The first path from `base` (excluded) down to `target` (included) that exists and is a link,
// or none. `target` must lie below `base`; `base` itself, given by the user, is taken as it is.
std::optional<std::filesystem::path> first_link_below(const std::filesystem::path& base,
                                                      const std::filesystem::path& target);

// An exclusive lock of a perch held by the poll that listens on it, released when the lock is
// destroyed or the process ends (however it ends). Taking it never waits.
class PerchLock {
 public:
  enum class Outcome { taken, busy, failed };

  // Takes the lock of the existing directory `perch_dir` (a file `.poll-lock` in it). `busy`:
  // another process, or another lock in this one, holds it. `failed`: the lock file cannot be
  // opened or locked; `error` says why.
  static Outcome take(const std::filesystem::path& perch_dir, std::optional<PerchLock>& lock,
                      std::error_code& error);

  PerchLock(PerchLock&& other) noexcept;
  PerchLock& operator=(PerchLock&&) = delete;
  PerchLock(const PerchLock&) = delete;
  PerchLock& operator=(const PerchLock&) = delete;
  ~PerchLock();

 private:
  explicit PerchLock(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_;
};

// The file name of the lock inside a perch directory.
inline constexpr std::string_view kPerchLockFile = ".poll-lock";

}  // namespace zell::tool
