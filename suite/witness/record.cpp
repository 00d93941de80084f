/*
 * Turns the witness's answer and its recorded starts into line-based text and back. The encoders
 * write byte strings through hex; the decoders cut the text with lines_of and key_and_rest, undo
 * the hex with unhex, and return an error text at the first line they cannot accept. An answer's
 * lines may come in any order, while a start runs from its start line to its end line with the
 * variables in the order of kRecordedVars.
 */
#include "witness/record.h"

#include <charconv>
#include <cstddef>

namespace zell::witness {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xe9 would be negative and index outside the table; as
    // unsigned it gives "e9".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// Accepts just the lower-case digits that hex writes, so unhex refuses "4A".
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unhex(std::string_view text) {
  // An odd length would make text[i + 1] reach past the end below. Empty text passes and gives an
  // empty string, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>((high << 4) | low);
  }
  return out;
}

// The lines of `text`, each without its line end; a last line without one counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// `line` split at its first blank: the key and the rest.
std::pair<std::string_view, std::string_view> key_and_rest(std::string_view line) {
  const auto blank = line.find(' ');
  // With no blank the rest is empty, so in an answer "stdout" and "stdout " both decode to an
  // empty line.
  if (blank == std::string_view::npos) return {line, {}};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

}  // namespace

std::string encode(const Answer& answer) {
  return "exit " + std::to_string(answer.exit_code) + "\nstdout " + hex(answer.stdout_line) +
         "\nstderr " + hex(answer.stderr_line) + "\n";
}

base::Expected<Answer, std::string> decode_answer(std::string_view text) {
  Answer answer;
  bool has_exit = false;
  for (const std::string_view line : lines_of(text)) {
    const auto [key, rest] = key_and_rest(line);
    if (key == "exit") {
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(),
                                             answer.exit_code);
      // from_chars stops without an error at the first character that is no digit, so the end
      // check is what refuses "12x"; ec catches an empty field or a number too large for int.
      if (ec != std::errc() || end != rest.data() + rest.size()) {
        return std::string("the answer's exit status is no number: ") + std::string(rest);
      }
      has_exit = true;
    } else if (key == "stdout" || key == "stderr") {
      auto bytes = unhex(rest);
      if (!bytes) return "the answer's " + std::string(key) + " line is not hex";
      (key == "stdout" ? answer.stdout_line : answer.stderr_line) = std::move(*bytes);
    } else {
      return "the answer holds an unknown line: " + std::string(line);
    }
  }
  if (!has_exit) return std::string("the answer names no exit status");
  return answer;
}

std::string encode(const Start& start) {
  std::string out = "start\n";
  for (const auto& arg : start.args) out += "arg =" + hex(arg) + "\n";
  for (std::size_t i = 0; i < kRecordedVars.size(); ++i) {
    // Values missing from a short vars are written as unset, because decode_starts demands one
    // line for each recorded variable.
    const auto& value = i < start.vars.size() ? start.vars[i] : std::nullopt;
    out += "var " + std::string(kRecordedVars[i]) + (value ? " =" + hex(*value) : " unset") + "\n";
  }
  out += "cwd =" + hex(start.working_dir) + "\nstdin " + start.stdin_state + "\nend\n";
  return out;
}

base::Expected<std::vector<Start>, std::string> decode_starts(std::string_view text) {
  std::vector<Start> starts;
  // Holds the start being read and is empty between records, which decides whether a start line is
  // expected.
  std::optional<Start> open;
  std::size_t number = 0;
  for (const std::string_view line : lines_of(text)) {
    ++number;
    const std::string where = "record line " + std::to_string(number) + ": ";
    const auto [key, rest] = key_and_rest(line);
    if (!open) {
      if (key != "start") return where + "expected the start of a record";
      open.emplace();
      continue;
    }
    if (key == "end") {
      // Names and order were checked as each variable came in, so the count alone shows that none
      // is missing.
      if (open->vars.size() != kRecordedVars.size()) {
        return where + "a record without its variables";
      }
      starts.push_back(std::move(*open));
      open.reset();
      continue;
    }
    // The equals sign marks a value that is present: "=" alone is an empty string, while a field
    // without it is an error.
    const auto value = [&](std::string_view field) -> std::optional<std::string> {
      if (!field.starts_with('=')) return std::nullopt;
      return unhex(field.substr(1));
    };
    if (key == "arg" || key == "cwd") {
      auto bytes = value(rest);
      if (!bytes) return where + "not hex";
      if (key == "arg") {
        open->args.push_back(std::move(*bytes));
      } else {
        open->working_dir = std::move(*bytes);
      }
    } else if (key == "var") {
      const auto [name, field] = key_and_rest(rest);
      // The number of variables read so far is the index of the next one expected, so a skipped or
      // repeated name fails; the size test must come first to keep that index in range.
      if (open->vars.size() >= kRecordedVars.size() || name != kRecordedVars[open->vars.size()]) {
        return where + "a variable out of its order";
      }
      if (field == "unset") {
        open->vars.emplace_back(std::nullopt);
      } else if (auto bytes = value(field)) {
        open->vars.emplace_back(std::move(*bytes));
      } else {
        return where + "not hex";
      }
    } else if (key == "stdin") {
      open->stdin_state = std::string(rest);
    } else {
      return where + "an unknown line";
    }
  }
  // A cut-off last record fails the whole decode, complete records before it included; empty text
  // gives an empty list.
  if (open) return std::string("the last record has no end (a start that was cut off)");
  return starts;
}

}  // namespace zell::witness
