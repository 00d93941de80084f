// A small test harness for integration scenarios: a fixed registry of named entries, run in
// parallel by default, with libtest's options, report shapes and exit status (0, or 101 when a
// selected entry failed, an option was invalid, listing failed or the report could not be
// written; 128 plus the signal's number after an interrupt, 130 on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zell::test {

struct TestEntry {
  std::string_view name;
  bool ignored = false;
  std::optional<std::string_view> ignore_reason;
  std::string_view source_file;
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
  void (*body)() = nullptr;
};

// Runs the harness over `entries` with the process's arguments (program name first) and returns
// the exit status for the process. Standard output and error write their bytes unchanged from
// here on (binary mode on Windows).
int run_tests(std::span<const std::string> args, std::span<const TestEntry> entries);

}  // namespace zell::test
