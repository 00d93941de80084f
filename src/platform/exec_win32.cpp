/*
 * Answers questions about the current process, its parent and other processes, and starts programs
 * on Windows. spawn_and_wait gives the child this process's standard handles, waits without a time
 * limit and returns an exit code or an error text. replace_process builds on it to imitate an
 * exec: it ends this process with the child's code, so it returns only when no code was obtained.
 */
#include "platform/exec.h"

#include "platform/win32_start.h"

#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace zell::platform {

namespace {

// Each name once, in the order Windows expects of a block.
windows::EnvEntries entries_of(const Environment& env) { return windows::merge_environment({}, env); }

std::array<HANDLE, 3> standard_handles() {
  return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
          GetStdHandle(STD_ERROR_HANDLE)};
}

}  // namespace

Environment current_environment() { return win32::inherited_environment(); }

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A full buffer means the name was cut short: try again with more room.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(std::move(buffer));
    }
    // The buffer starts at 260 characters and doubles; 33280 is the last size tried, being the
    // first to reach this limit.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::uint32_t current_process_id() noexcept { return GetCurrentProcessId(); }

std::uint32_t parent_process_id() noexcept {
  const win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  }
  return 0;
}

bool is_process_alive(std::uint64_t pid) noexcept {
  // Without the upper bound the cast to DWORD would drop high bits: 0x100000004 would be looked up
  // as process 4.
  if (pid == 0 || pid > 0xFFFFFFFFu) return false;
  const win32::Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  // Access denied means that the process exists but may not be opened, so it counts as alive.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return false;
  return code == STILL_ACTIVE;
}

ReplaceMethod replace_method() noexcept { return ReplaceMethod::spawn_and_exit; }

ReplaceFailure replace_process(const std::filesystem::path& program,
                               const std::vector<std::string>& args, const Environment& env) {
  const ChildExit child = spawn_and_wait(program, args, env);
  if (!child.exit_code) return {child.error};
  ExitProcess(static_cast<UINT>(*child.exit_code));
}

ChildExit spawn_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& args, const Environment& env) {
  const win32::Started started =
      win32::start_process(program, args, entries_of(env), standard_handles(), 0);
  if (started.error != 0) return {std::nullopt, win32::error_message(started.error)};
  if (WaitForSingleObject(started.process.get(), INFINITE) != WAIT_OBJECT_0) {
    return {std::nullopt, win32::error_message(GetLastError())};
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(started.process.get(), &code)) {
    return {std::nullopt, win32::error_message(GetLastError())};
  }
  // Codes above 0x7FFFFFFF turn negative here; the cast to UINT in replace_process restores the
  // same bits.
  return {static_cast<int>(code), {}};
}

void end_as_crashed() noexcept {
  // TerminateProcess skips the C runtime's cleanup, so buffered output has to be flushed first.
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 0xC0000005u);
  ExitProcess(0xC0000005u);
}

}  // namespace zell::platform
