// Pieces shared by the Win32 implementation files (process_win32.cpp, exec_win32.cpp): text
// conversion at the API boundary, error messages, the inherited environment, and starting a
// process that inherits exactly the handles it is given.
#pragma once

#include "platform/win32_api.h"

#include <array>
#include <cwchar>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_rules.h"
#include "text/path.h"
#include "text/utf16.h"

namespace zell::platform::win32 {

// WTF-8 (and so UTF-8) to the system's UTF-16: an encoded surrogate becomes that unit again, so
// that paths and variables read from the system go back to it unchanged; each invalid sequence
// (its lead and the continuation bytes after it) becomes U+FFFD.
inline std::wstring widen(std::string_view wtf8) {
  const std::u16string wide = text::utf16_from_utf8(
      wtf8, text::InvalidSpan::lead_and_continuations, text::Surrogates::accepted);
  return std::wstring(wide.begin(), wide.end());
}

// The system's UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
inline std::string narrow(std::wstring_view wide) {
  return text::utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

// The system's description of a Win32 error code, without the trailing line break.
inline std::string error_message(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(error);
  return text;
}

// This process's environment as it is now.
inline windows::EnvEntries inherited_environment() {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return {};
  const wchar_t* end = block;
  while (*end != L'\0') end += std::wcslen(end) + 1;
  const std::u16string copy(static_cast<const wchar_t*>(block), end + 1);
  FreeEnvironmentStringsW(block);
  return windows::parse_environment_block(copy);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }
  void reset() noexcept {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

struct Started {
  Handle process;
  Handle thread;
  DWORD error = 0;  // 0 when the process was created
};

// Creates `program` with `args` quoted by the CommandLineToArgvW rules, the environment block of
// `env`, and `standard` as its standard input, output and error. Those three (null entries are
// passed on as they are) are the only handles the child inherits: each is duplicated as an
// inheritable handle and named in the attribute list, so a process started at the same moment on
// another thread cannot take any handle of this one, nor this one any of its. `flags` are added
// to the creation flags (e.g. CREATE_SUSPENDED).
inline Started start_process(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const windows::EnvEntries& env,
                             const std::array<HANDLE, 3>& standard, DWORD flags) {
  Started started;
  const HANDLE self = GetCurrentProcess();
  std::array<Handle, 3> inheritable;
  std::vector<HANDLE> list;
  for (std::size_t i = 0; i < standard.size(); ++i) {
    const HANDLE h = standard[i];
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      started.error = GetLastError();
      return started;
    }
    inheritable[i] = Handle(copy);
    list.push_back(copy);
  }

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    started.error = GetLastError();
    return started;
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (!list.empty() &&
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                 list.size() * sizeof(HANDLE), nullptr, nullptr)) {
    started.error = GetLastError();
    return started;
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = inheritable[0] ? inheritable[0].get() : standard[0];
  info.StartupInfo.hStdOutput = inheritable[1] ? inheritable[1].get() : standard[1];
  info.StartupInfo.hStdError = inheritable[2] ? inheritable[2].get() : standard[2];
  info.lpAttributeList = attributes;

  const std::wstring application = program.native();
  std::wstring line = widen(windows::command_line(text::path_bytes(program), args));
  const std::wstring block = widen(windows::environment_block(env));

  PROCESS_INFORMATION pi{};
  // A start that fails with ERROR_INTERNAL_ERROR created nothing and says nothing about the
  // program: wine reports it now and then when its new process dies while starting up under
  // load. It is tried again a few times; every other failure is the answer at once.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !list.empty(),
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | flags,
                       const_cast<wchar_t*>(block.c_str()), nullptr, &info.StartupInfo, &pi)) {
      break;
    }
    started.error = GetLastError();
    if (started.error != ERROR_INTERNAL_ERROR || attempt == 4) return started;
    Sleep(50 * attempt);
  }
  started.error = 0;
  started.process = Handle(pi.hProcess);
  started.thread = Handle(pi.hThread);
  return started;
}

}  // namespace zell::platform::win32
