// A golden list: what a program wrote in a table of runs, kept word for word in a file of the
// source tree. With ZELL_GOLDEN_UPDATE=1 in the environment the file is written anew from what
// was written (read its diff before committing it).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

namespace zell::unit_test {

// A run's command line as a golden list writes it: the row's own variables, the program's
// placeholder and its arguments.
inline std::string golden_command(const std::vector<std::pair<std::string, std::string>>& env,
                                  const std::string& program,
                                  const std::vector<std::string>& args) {
  std::string line;
  for (const auto& [name, value] : env) line += name + "=" + value + " ";
  line += program;
  for (const auto& arg : args) line += " " + arg;
  return line;
}

// One run as a golden list holds it: its row's name, its command line, how it exited and both
// streams (already made independent of the machine: paths, times, pids).
inline std::string golden_record(const std::string& row, const std::string& command_line,
                                 int exit_code, const std::string& out, const std::string& err) {
  return "== " + row + "\n$ " + command_line + "\nexit " + std::to_string(exit_code) +
         "\n-- stdout\n" + out + "-- stderr\n" + err + "\n";
}

// Fails the test at the first line where `written` and the golden file differ, naming the file,
// the line and the row (the last "== " line before it), and shows the whole text written.
inline void expect_golden(const std::filesystem::path& golden, const std::string& written) {
  if (const char* update = std::getenv("ZELL_GOLDEN_UPDATE"); update && std::string(update) == "1") {
    std::ofstream(golden, std::ios::binary) << written;
  }
  const std::string expected = read_file(golden);
  if (written == expected) return;
  std::istringstream a(written), e(expected);
  std::string row, got, want;
  for (int number = 1;; ++number) {
    const bool more_got = static_cast<bool>(std::getline(a, got));
    const bool more_want = static_cast<bool>(std::getline(e, want));
    if (!more_got && !more_want) break;
    if (more_got && got.rfind("== ", 0) == 0) row = got;
    if (got != want || more_got != more_want) {
      ADD_FAILURE() << golden.string() << ":" << number << " (" << row << ")\n  written:  "
                    << (more_got ? got : "(nothing)") << "\n  expected: "
                    << (more_want ? want : "(nothing)")
                    << "\nthe whole text written follows; ZELL_GOLDEN_UPDATE=1 writes it there\n"
                    << written;
      return;
    }
  }
  ADD_FAILURE() << golden.string() << " differs from what was written only in its line ends";
}

}  // namespace zell::unit_test
