/*
 * Quotes command lines and merges, writes and parses environment blocks as plain string work, with
 * no call into Win32. A command line passes each argument through the quoting routine, while a
 * merge leaves replacing and removing to merged_environment and then sorts the result. Name
 * equality and sort order both rest on fold, so names that count as the same also compare as equal
 * when sorted.
 */
#include "platform/windows_rules.h"

#include <algorithm>
#include <utility>

#include "text/utf16.h"

namespace zell::platform::windows {

namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// Folding to upper case matters for order: '_' (0x5F) sorts after the letters, where folding to
// lower case would put it before them.
char fold(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool name_less(std::string_view a, std::string_view b) noexcept {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
      });
}

}  // namespace

std::string quote_argument(std::string_view arg) {
  if (!needs_quotes(arg)) return std::string(arg);
  std::string quoted = "\"";
  // Backslashes not yet written, held back because their number depends on what follows: in a\"b
  // the one pending becomes three before the quote, in a\b c it stays one.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a double quote follows them.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows the last run of backslashes, so that run is doubled.
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const auto& arg : args) {
    line.push_back(' ');
    line += quote_argument(arg);
  }
  return line;
}

bool same_env_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

EnvEntries merge_environment(EnvEntries inherited, const EnvEntries& overrides,
                             const std::vector<std::string>& removals) {
  EnvEntries merged = merged_environment(std::move(inherited), overrides, removals, same_env_name);
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& a, const auto& b) { return name_less(a.first, b.first); });
  return merged;
}

std::string environment_block(const EnvEntries& entries) {
  std::string block;
  for (const auto& [name, value] : entries) {
    block += name;
    block.push_back('=');
    block += value;
    block.push_back('\0');
  }
  if (entries.empty()) block.push_back('\0');
  block.push_back('\0');
  return block;
}

EnvEntries parse_environment_block(std::u16string_view block) {
  EnvEntries entries;
  while (!block.empty() && block.front() != u'\0') {
    const auto end = block.find(u'\0');
    const std::u16string_view entry = block.substr(0, end);
    // Searching from index 1 splits "=C:=C:\dir" at index 3, giving "=C:" and "C:\dir".
    const auto eq = entry.find(u'=', 1);
    if (eq != std::u16string_view::npos) {
      entries.emplace_back(text::wtf8_from_utf16(entry.substr(0, eq)),
                           text::wtf8_from_utf16(entry.substr(eq + 1)));
    }
    // Without a closing NUL, end + 1 would wrap to 0, remove nothing and loop forever.
    if (end == std::u16string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace zell::platform::windows
