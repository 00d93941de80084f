/*
 * Picks the way to look at standard input by its handle type: a pipe is peeked at until the time
 * limit, a file is read for one byte, and other types are not read.
 */
#include <windows.h>

#include "witness/stdin_probe.h"

namespace zell::witness {

std::string probe_stdin() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return "closed";
  switch (::GetFileType(in)) {
    case FILE_TYPE_PIPE: {
      const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(kStdinWait.count());
      for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
          // A broken pipe here means the writing end is closed, which counts as the end of input.
          return ::GetLastError() == ERROR_BROKEN_PIPE ? "empty" : "other";
        }
        if (available > 0) return "data";
        if (::GetTickCount64() >= until) return "open";
        ::Sleep(20);
      }
    }
    case FILE_TYPE_DISK: {
      char byte = 0;
      DWORD got = 0;
      if (!::ReadFile(in, &byte, 1, &got, nullptr)) return "other";
      return got == 0 ? "empty" : "data";
    }
    default:
      return "other";
  }
}

}  // namespace zell::witness
