// The line of a failure's report that repeats the last run of the tool by hand.
#pragma once

#include <string>

namespace zell::unit_test {

// The command of that line in `out`, or "" when `out` has none.
inline std::string rerun_line(const std::string& out) {
#ifdef _WIN32
  const std::string head = "to repeat the last run of the tool by hand (PowerShell): ";
#else
  const std::string head = "to repeat the last run of the tool by hand (sh): ";
#endif
  const auto at = out.find(head);
  if (at == std::string::npos) return {};
  const auto start = at + head.size();
  return out.substr(start, out.find('\n', start) - start);
}

}  // namespace zell::unit_test
