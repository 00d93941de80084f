// The pieces the human-readable formats (pretty, terse) share: colours, text made safe for a
// terminal, the listing's lines, the running line, the blocks after the run and the summary line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "harness/reporters/stream_reporter.h"

namespace zell::harness {

inline constexpr const char* kGreen = "\x1b[32m";
inline constexpr const char* kRed = "\x1b[31m";
inline constexpr const char* kYellow = "\x1b[33m";

// TEXT in the colour ANSI when COLOR is set, else TEXT as it is.
std::string paint(std::string_view text, const char* ansi, bool color);

// Text for a terminal: control characters other than line feed and tab (C0, DEL, C1) and the
// bidirectional controls written as escapes (`\r`, `\u{1b}`, `\u{202e}`), so a child's output
// cannot move the cursor, change colours or reorder a line.
std::string terminal_safe(std::string_view text);

// "test NAME has been running for over N seconds\n", libtest's notice of a long-running test.
std::string running_long_line(std::string_view name, std::uint64_t seconds);

// "NAME: test\n", an entry as --list shows it.
std::string list_line(std::string_view name);

// "\nrunning N tests\n", with " (shuffle seed: S)" when the order was shuffled.
void write_running_line(std::FILE* out, std::size_t count,
                        std::optional<std::uint64_t> shuffle_seed);
// The blocks after the run: "successes:" (with --show-output), "failures:" and
// "failures (time limit exceeded):" and "interrupted:", each with the output of its scenarios,
// then their names.
void write_run_end(std::FILE* out, const RunEnd& end, bool show_output);
// "\ntest result: ok. N passed; ...; finished in 1.23s\n\n", after "\nerror: REASON\n" when the
// run failed besides its scenarios.
void write_summary_line(std::FILE* out, const Summary& summary, bool color);

}  // namespace zell::harness
