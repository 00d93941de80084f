/*
 * Puts on disk what a scenario needs before the tool runs. make_sandbox builds a temporary home,
 * and seed_listener_perch adds a perch below a home the caller names. Both go through
 * make_directories and write_file, which turn a system error into fail(). write_plugin_manifest
 * touches no file: its text takes effect once it is given to make_sandbox or written to
 * manifest_path(). Values that vary in the JSON texts go through json_string_body, except the pid,
 * which is a number.
 */
#include "support/sandbox.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "harness/check.h"
#include "platform/exec.h"
#include "handoff/contract.h"
#include "support/cli_under_test.h"
#include "support/text.h"

namespace zell::test {

namespace {

constexpr std::string_view kLiveAgentRegistry = R"({"ids":[],"last_used":""})";

#ifdef _WIN32
constexpr const char* kUtf8TempAdvice = "set TMP to a directory whose path is UTF-8";
#else
constexpr const char* kUtf8TempAdvice = "set TMPDIR to a directory whose path is UTF-8";
#endif

// Slashes are turned before escaping, because escaping first would double each backslash and leave
// two slashes. `C:\t\zell.exe` gives ZELL `C:/t/zell.exe` and LIVE `C:/t/zell.exe live`.
std::string settings_text(const std::filesystem::path& cli) {
  std::string path = path_text(cli);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const std::string value = json_string_body(path);
  return R"({"env":{"ZELL":")" + value + R"(","LIVE":")" + value + R"( live"},"hooks":{}})";
}

std::string perch_info_text(std::string_view id, std::uint32_t pid) {
  return R"({"zell_id":")" + json_string_body(id) +
         R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" + std::to_string(pid) +
         R"(,"session_id":"test","state":"listener"})";
}

// A perch id names one directory below the perch root and nothing else.
void require_plain_component(std::string_view id) {
  // An empty id or "." would name the perch root itself and ".." its parent. A colon can start a
  // drive or stream name on Windows, and a NUL would end the path early in a system call. "a.b"
  // passes, "a/b" does not.
  const bool plain = !id.empty() && id != "." && id != ".." &&
                     id.find_first_of("/\\:") == std::string_view::npos &&
                     id.find('\0') == std::string_view::npos;
  if (!plain) fail("perch id " + quoted(id) + " is not a single path component");
}

}  // namespace

platform::TempDir make_install_dir() {
  try {
    return platform::TempDir::create("zell-install");
  } catch (const std::filesystem::filesystem_error& e) {
    // No return follows, so this relies on fail() not coming back.
    fail(e.what());
  }
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Cleared so that a value left by an earlier call is not reported as the cause.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may reach the disk only here, and the destructor would swallow an error.
  if (out) out.close();
  if (!out) {
    // A stream can fail without setting errno; EIO keeps the message from reading as success.
    const int error = errno != 0 ? errno : EIO;
    fail(std::filesystem::filesystem_error("cannot write file", path,
                                           std::error_code(error, std::generic_category()))
             .what());
  }
}

void make_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    fail(std::filesystem::filesystem_error("cannot create directories", path, error).what());
  }
}

std::filesystem::path manifest_path(const std::filesystem::path& home) {
  return home / ".claude" / "plugins" / contract::kManifestFileName;
}

Sandbox make_sandbox(std::optional<std::string_view> manifest) {
  Sandbox sandbox(
      [] {
        try {
          return platform::TempDir::create("zell-sandbox");
        } catch (const std::filesystem::filesystem_error& e) {
          fail(e.what());
        }
      }());
  const std::filesystem::path& home = sandbox.path();
  make_directories(home / ".claude" / "plugins");
  // An empty text still creates the file; only nullopt leaves it out.
  if (manifest) write_file(manifest_path(home), *manifest);
  write_file(home / ".claude" / "settings.json", settings_text(cli_under_test_path()));
  write_file(home / ".claude" / "LIVE_AGENT_IDS.json", kLiveAgentRegistry);
  return sandbox;
}

std::string write_plugin_manifest(const std::filesystem::path& install_dir) {
  const std::string path = text::path_bytes(install_dir);
  // A JSON text is UTF-8: a manifest cannot name this directory, and one that named another (its
  // path with U+FFFD in it) would fail the scenario as if the tool had not handed off.
  if (!text::is_valid_utf8(path)) {
    fail("the install directory " + text::debug_quoted_path(install_dir) +
         " is not UTF-8, so no plugin manifest can name it; " + kUtf8TempAdvice);
  }
  return R"({"version":2,"plugins":{"kiv@tesmo":[{"installPath":")" + json_string_body(path) +
         R"(","version":"test-bin-b","scope":"user"}]}})";
}

std::filesystem::path seed_listener_perch(const std::filesystem::path& home, std::string_view id) {
  require_plain_component(id);
  // Read as char8_t, the id is taken as UTF-8 and not in the Windows code page.
  const std::filesystem::path perch = home / contract::kKivDirName / contract::kPerchRootName /
                                      std::filesystem::path(std::u8string_view(
                                          reinterpret_cast<const char8_t*>(id.data()), id.size()));
  make_directories(perch / "inbox");
  write_file(perch / "ready", "");
  write_file(perch / "info.json", perch_info_text(id, platform::current_process_id()));
  return perch;
}

}  // namespace zell::test
