// Pieces shared by the Win32 implementation files (the runner's process_win32.cpp, the tool's
// exec_win32.cpp): text conversion at the API boundary, error messages, the
// inherited environment, and starting a process that inherits exactly the handles it is given.
// Windows only (win32_start.cpp).
#pragma once

#include "platform/win32_api.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_rules.h"

namespace zell::platform::win32 {

// WTF-8 (and so UTF-8) to the system's UTF-16: an encoded surrogate becomes that unit again, so
// that paths and variables read from the system go back to it unchanged; each invalid sequence
// (its lead and the continuation bytes after it) becomes U+FFFD.
std::wstring widen(std::string_view wtf8);

// The system's UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);

// The system's description of a Win32 error code, without the trailing line break.
std::string error_message(DWORD error);

// This process's environment as it is now.
windows::EnvEntries inherited_environment();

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
// to the creation flags (e.g. CREATE_SUSPENDED). The child starts in `working_directory`, or in
// this process's current directory when it is empty.
Started start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const windows::EnvEntries& env, const std::array<HANDLE, 3>& standard,
                      DWORD flags, const std::filesystem::path& working_directory = {});

}  // namespace zell::platform::win32
