/*
 * Builds the text that human-readable reports share and writes it to the stream it is given.
 * Captured output passes through terminal_safe on its way into a section, which copies ordinary
 * bytes and replaces control sequences with visible escapes. After a run, write_run_end sorts the
 * failures into sections, and write_summary_line follows with the verdict and the counts.
 */
#include "harness/reporters/human_report.h"

#include <optional>
#include <span>
#include <vector>

#include "text/quote.h"

namespace zell::harness {

namespace {

// "\nTITLE:\n", the blocks of those with something to show, "\nTITLE:\n" and the names.
template <class TextOf>
void write_section(std::FILE* out, std::string_view title, std::span<const TestResult> results,
                   TextOf text_of) {
  std::string blocks;
  for (const auto& r : results) {
    const std::string text = text_of(r);
    // A scenario without text gets no block, but its name still appears in the list below.
    if (!text.empty()) blocks += "---- " + r.name + " stdout ----\n" + terminal_safe(text) + "\n";
  }
  std::string section = "\n" + std::string(title) + ":\n";
  if (!blocks.empty()) section += "\n" + blocks;
  section += "\n" + std::string(title) + ":\n";
  for (const auto& r : results) section += "    " + r.name + "\n";
  put(out, section);
}

// The bidirectional embedding, override and isolate controls, U+202A to U+202E and U+2066 to
// U+2069, whose UTF-8 starts at `i`: on a terminal they reorder the text after them, so a
// child's output could make a failure line read as something else.
std::optional<char32_t> bidi_control_at(std::string_view text, std::size_t i) {
  // These characters take three bytes in UTF-8, so a sequence cut off by the end of the text is no
  // match.
  if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xE2) return std::nullopt;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
      (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
    // Each continuation byte carries six bits: E2 80 AE gives 0x2000 + 0 + 0x2E = U+202E, and E2
    // 81 A6 gives 0x2000 + 0x40 + 0x26 = U+2066.
    return 0x2000 + ((second & 0x3Fu) << 6) + (third & 0x3Fu);
  }
  return std::nullopt;
}

}  // namespace

std::string paint(std::string_view text, const char* ansi, bool color) {
  if (!color) return std::string(text);
  return std::string(ansi) + std::string(text) + "\x1b[0m";
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (const auto bidi = bidi_control_at(text, i)) {
      text::append_unicode_escape(out, *bidi);
      // With the loop's own step this passes all three bytes; otherwise the two continuation bytes
      // would be copied after the escape.
      i += 2;
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      text::append_unicode_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls (CSI among them), in UTF-8.
      text::append_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));
      // Steps over the second byte, whose value is already the code point: C2 9B is U+009B.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string running_long_line(std::string_view name, std::uint64_t seconds) {
  return "test " + std::string(name) + " has been running for over " + std::to_string(seconds) +
         " seconds\n";
}

std::string list_line(std::string_view name) { return std::string(name) + ": test\n"; }

void write_running_line(std::FILE* out, std::size_t count,
                        std::optional<std::uint64_t> shuffle_seed) {
  std::string line = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
  if (shuffle_seed) line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
  line += "\n";
  put(out, line);
  std::fflush(out);
}

void write_run_end(std::FILE* out, const RunEnd& end, bool show_output) {
  if (show_output) {
    write_section(out, "successes", end.successes, [](const TestResult& r) { return r.captured; });
  }
  // Each failure goes into one list, and the order of the tests decides which: an interrupted
  // scenario counts as interrupted even when it also exceeded its time limit. The order within
  // each list stays that of `end.failures`.
  std::vector<TestResult> failures, time_failures, interrupted;
  for (const auto& f : end.failures) {
    (f.outcome == Outcome::interrupted ? interrupted
     : f.time_limit_exceeded           ? time_failures
                                       : failures)
        .push_back(f);
  }
  // These sections are left out when empty, whereas "successes" is written whenever `show_output`
  // is set, even with no names under it.
  if (!failures.empty()) write_section(out, "failures", failures, failure_text);
  if (!interrupted.empty()) write_section(out, "interrupted", interrupted, failure_text);
  if (!time_failures.empty()) {
    // Only the captured output is shown here, without the location and message that failure_text
    // would add.
    write_section(out, "failures (time limit exceeded)", time_failures,
                  [](const TestResult& r) { return r.captured; });
  }
}

void write_summary_line(std::FILE* out, const Summary& s, bool color) {
  const std::string verdict = s.ok() ? paint("ok", kGreen, color) : paint("FAILED", kRed, color);
  // The reason comes before the result line, so the verdict and counts stay last; it is escaped
  // like captured output.
  if (!s.error.empty()) put(out, "\nerror: " + terminal_safe(s.error) + "\n");
  std::fprintf(out,
               "\ntest result: %s. %zu passed; %zu failed; %zu ignored; 0 measured; %zu filtered "
               "out; finished in %.2fs\n\n",
               verdict.c_str(), s.passed, s.failed, s.ignored, s.filtered_out, s.seconds);
  std::fflush(out);
}

}  // namespace zell::harness
