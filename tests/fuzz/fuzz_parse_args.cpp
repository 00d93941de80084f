// The tool's parse entry point over any argument vector (the input split at NUL bytes, invalid
// UTF-8 included): it returns a value or an error and never crashes, the same vector always gives
// the same answer, and a successful parse names only values that the arguments hold: every text
// value of its rendering is part of one argument word (a whole word, or the value after `=` or
// after a short option's letter) or a default of the grammar, never text made up or carried over
// from another parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "parser/command.h"
#include "text/quote.h"

namespace {

std::string outcome(const std::vector<std::string>& argv) {
  const auto parsed = zell::cli::Cli::parse_args(argv);
  if (!parsed) return "error " + parsed.error().render();
  return "ok " + debug_string(parsed->command);
}

// The quoted texts of a rendering, each without its quotes and still escaped.
std::vector<std::string_view> quoted_texts(std::string_view rendering) {
  std::vector<std::string_view> texts;
  for (std::size_t i = 0; i < rendering.size(); ++i) {
    if (rendering[i] != '"') continue;
    const std::size_t begin = i + 1;
    std::size_t end = begin;
    while (end < rendering.size() && rendering[end] != '"') end += rendering[end] == '\\' ? 2 : 1;
    if (end >= rendering.size()) std::abort();  // an unterminated quote
    texts.push_back(rendering.substr(begin, end - begin));
    i = end;
  }
  return texts;
}

// The grammar's default values, in the escaped form, without quotes.
void collect_defaults(const zell::cli::Command& command, std::vector<std::string>& out) {
  for (const auto& arg : command.arguments()) {
    if (!arg.has_default()) continue;
    const std::string quoted = zell::text::debug_quoted(arg.default_text());
    out.push_back(quoted.substr(1, quoted.size() - 2));
  }
  for (const auto& sub : command.subcommands()) collect_defaults(sub, out);
}

const std::vector<std::string>& grammar_defaults() {
  static const std::vector<std::string> defaults = [] {
    std::vector<std::string> out;
    collect_defaults(zell::cli::Cli::build_command(), out);
    return out;
  }();
  return defaults;
}

// Every text value of a successful parse is part of an argument word (compared in the escaped
// form, which escapes character by character).
void check_values_come_from_the_words(const std::vector<std::string>& argv) {
  const auto parsed = zell::cli::Cli::parse_args(argv);
  if (!parsed) return;
  std::vector<std::string> words;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string quoted = zell::text::debug_quoted(argv[i]);
    words.push_back(quoted.substr(1, quoted.size() - 2));
  }
  const std::string rendering = debug_string(parsed->command);
  for (const auto text : quoted_texts(rendering)) {
    bool found = false;
    for (const auto& word : words) found = found || word.find(text) != std::string::npos;
    for (const auto& value : grammar_defaults()) found = found || value == text;
    if (!found) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> argv{"zell"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto cut = rest.find('\0');
    argv.emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  if (outcome(argv) != outcome(argv)) std::abort();
  check_values_come_from_the_words(argv);
  return 0;
}
