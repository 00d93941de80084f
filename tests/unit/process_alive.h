// Whether a process still runs, as the unit tests and their probe program ask it. Header only and
// free of GoogleTest, so that a probe program can include it too.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <fstream>
#include <string>
#endif

namespace zell::unit_test {

// Whether process `pid` still runs. One that has ended and waits to be reaped (a zombie) does
// not; where /proc cannot tell, the system's answer that the process exists stands.
inline bool process_alive(long pid) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  // EPERM: the process exists, only it is not ours to signal.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == EPERM;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
#endif
}

}  // namespace zell::unit_test
