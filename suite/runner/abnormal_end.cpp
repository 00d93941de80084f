#include <csignal>
#include <cstdio>
#include <string>

#include "runner/process.h"

namespace zell::runner {

namespace {

struct Named {
  // Unsigned, so that statuses such as 0xC0000005, beyond a signed 32-bit range, fit.
  std::uint32_t code;
  const char* name;
};

// The signals a tool may die of, by the names users know them by; numbers differ between
// systems, so the table is made from this system's own.
constexpr Named kSignals[] = {
#ifdef SIGSEGV
    {SIGSEGV, "SIGSEGV"},
#endif
#ifdef SIGABRT
    {SIGABRT, "SIGABRT"},
#endif
#ifdef SIGBUS
    {SIGBUS, "SIGBUS"},
#endif
#ifdef SIGFPE
    {SIGFPE, "SIGFPE"},
#endif
#ifdef SIGILL
    {SIGILL, "SIGILL"},
#endif
#ifdef SIGKILL
    {SIGKILL, "SIGKILL"},
#endif
#ifdef SIGTERM
    {SIGTERM, "SIGTERM"},
#endif
#ifdef SIGINT
    {SIGINT, "SIGINT"},
#endif
#ifdef SIGHUP
    {SIGHUP, "SIGHUP"},
#endif
#ifdef SIGQUIT
    {SIGQUIT, "SIGQUIT"},
#endif
#ifdef SIGPIPE
    {SIGPIPE, "SIGPIPE"},
#endif
#ifdef SIGALRM
    {SIGALRM, "SIGALRM"},
#endif
#ifdef SIGTRAP
    {SIGTRAP, "SIGTRAP"},
#endif
#ifdef SIGSYS
    {SIGSYS, "SIGSYS"},
#endif
#ifdef SIGXCPU
    {SIGXCPU, "SIGXCPU"},
#endif
#ifdef SIGXFSZ
    {SIGXFSZ, "SIGXFSZ"},
#endif
#ifdef SIGUSR1
    {SIGUSR1, "SIGUSR1"},
#endif
#ifdef SIGUSR2
    {SIGUSR2, "SIGUSR2"},
#endif
};

// The statuses a crashed Windows program most often ends with.
constexpr Named kStatuses[] = {
    {0xC0000005u, "access violation"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000094u, "integer division by zero"},
    {0xC00000FDu, "stack overflow"},
    {0xC000013Au, "ended by Ctrl+C"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "stack buffer overrun or fast fail"},
};

// Taking the array by reference lets N follow the table's length, which for signals varies by
// system.
template <std::size_t N>
const char* name_in(const Named (&table)[N], std::uint32_t code) {
  for (const Named& entry : table) {
    if (entry.code == code) return entry.name;
  }
  // Null tells the caller to leave the name out.
  return nullptr;
}

// The signals a program dies of when it crashes (not when it is stopped or killed).
constexpr int kCrashSignals[] = {
#ifdef SIGSEGV
    SIGSEGV,
#endif
#ifdef SIGABRT
    SIGABRT,
#endif
#ifdef SIGBUS
    SIGBUS,
#endif
#ifdef SIGILL
    SIGILL,
#endif
#ifdef SIGFPE
    SIGFPE,
#endif
};

}  // namespace

std::optional<std::uint32_t> crash_signal_behind_status(int exit_code) {
  for (const int signal : kCrashSignals) {
    if (exit_code == 128 + signal) return static_cast<std::uint32_t>(signal);
  }
  return std::nullopt;
}

std::string describe(const AbnormalEnd& end) {
  if (end.kind == AbnormalEnd::Kind::signal) {
    // On Linux, code 11 gives "signal 11 (SIGSEGV)".
    std::string text = "signal " + std::to_string(end.code);
    if (const char* name = name_in(kSignals, end.code)) text += std::string(" (") + name + ")";
    return text;
  }
  // The text takes 11 bytes: "0x", eight digits and the terminating null.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(end.code));
  std::string text = std::string("status ") + hex;
  if (const char* name = name_in(kStatuses, end.code)) text += std::string(" (") + name + ")";
  return text;
}

}  // namespace zell::runner
