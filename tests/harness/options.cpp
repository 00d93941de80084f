/*
 * Turns the command line into an Options value, or into an error for the first word it cannot
 * accept. parse_options walks the words with a Cursor that take_value moves on when an option's
 * value is a word of its own. Flags and filters are gathered on the way, and the one conflict
 * between options is checked after the last word. usage_text holds the help for the same options.
 */
#include "harness/options.h"

#include <charconv>
#include <initializer_list>
#include <utility>
#include <string_view>

namespace zell::test {

namespace {

// `at` is the word being read, not the next one: the loop in parse_options steps past it. With no
// arguments at all, 1 is already beyond the end and the loop does not run.
struct Cursor {
  std::span<const std::string> args;
  std::size_t at = 1;  // args[0] is the program
};

// The value of `--name VALUE` or `--name=VALUE`; `word` is the word that named the option.
std::optional<std::string> take_value(Cursor& cur, std::string_view word, std::string_view name) {
  // `--skip=` gives an empty string here, not nullopt, so callers that need a non-empty value test
  // for that themselves.
  if (word.size() > name.size() && word[name.size()] == '=') {
    return std::string(word.substr(name.size() + 1));
  }
  if (cur.at + 1 >= cur.args.size()) return std::nullopt;
  // Leaves the cursor on the value, so the caller's ++ goes on to the word after: for `--skip a
  // b`, `at` goes from 1 to 2 here and the loop then reads `b` at 3. The value is taken even when
  // it begins with a dash.
  return cur.args[++cur.at];
}

bool matches_option(std::string_view word, std::string_view name) {
  // The character after the name must be '=', so `--skipped` is not taken for `--skip`; the size
  // test comes first to keep that index in range.
  return word == name || (word.size() > name.size() && word.substr(0, name.size()) == name &&
                          word[name.size()] == '=');
}

// The value of an option that takes one of a few words.
template <class T>
std::optional<T> choose(const std::optional<std::string>& value,
                        std::initializer_list<std::pair<std::string_view, T>> choices) {
  for (const auto& [word, meaning] : choices) {
    // A missing value equals none of the words, so it ends as nullopt just like an unknown one.
    if (value == word) return meaning;
  }
  return std::nullopt;
}

OptionsError choice_error(std::string_view option, std::string_view words,
                          const std::optional<std::string>& value) {
  return OptionsError{"option '" + std::string(option) + "' takes " + std::string(words) +
                      ", got '" + value.value_or("") + "'"};
}

}  // namespace

std::variant<Options, OptionsError> parse_options(std::span<const std::string> args) {
  Options options;
  Cursor cur{args};
  bool ignored_given = false;
  bool include_ignored_given = false;
  bool options_done = false;
  for (; cur.at < args.size(); ++cur.at) {
    const std::string_view word = args[cur.at];
    if (options_done || word.empty() || word[0] != '-' || word == "-") {
      options.filters.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
    } else if (word == "--exact") {
      options.exact = true;
    } else if (word == "--ignored") {
      ignored_given = true;
    } else if (word == "--include-ignored") {
      include_ignored_given = true;
    } else if (word == "--list") {
      options.list = true;
    } else if (word == "--nocapture") {
      options.nocapture = true;
    } else if (word == "-q" || word == "--quiet") {
      // Shares one field with --format, so the later of the two wins: `-q --format json` gives
      // json.
      options.format = Format::terse;
    } else if (word == "-h" || word == "--help") {
      options.help = true;
    } else if (matches_option(word, "--skip")) {
      auto value = take_value(cur, word, "--skip");
      if (!value) return OptionsError{"option '--skip' requires a filter"};
      options.skips.push_back(std::move(*value));
    } else if (matches_option(word, "--test-threads")) {
      const auto value = take_value(cur, word, "--test-threads");
      std::size_t n = 0;
      const char* end = value ? value->data() + value->size() : nullptr;
      // from_chars must consume the whole value, which refuses "4x" and "-1". A number too large
      // for size_t leaves n at 0, so the last test refuses that along with a plain 0.
      if (!value || value->empty() || std::from_chars(value->data(), end, n).ptr != end || n == 0) {
        return OptionsError{"option '--test-threads' takes a number greater than 0, got '" +
                            value.value_or("") + "'"};
      }
      options.test_threads = n;
    } else if (matches_option(word, "--format")) {
      const auto value = take_value(cur, word, "--format");
      const auto format = choose<Format>(value, {{"pretty", Format::pretty},
                                                 {"terse", Format::terse},
                                                 {"json", Format::json},
                                                 {"junit", Format::junit}});
      if (!format) return choice_error("--format", "pretty, terse, json or junit", value);
      options.format = *format;
    } else if (matches_option(word, "--logfile")) {
      auto value = take_value(cur, word, "--logfile");
      if (!value || value->empty()) return OptionsError{"option '--logfile' requires a path"};
      options.logfile = std::move(*value);
    } else if (matches_option(word, "--color")) {
      const auto value = take_value(cur, word, "--color");
      const auto color = choose<ColorMode>(value, {{"auto", ColorMode::automatic},
                                                   {"always", ColorMode::always},
                                                   {"never", ColorMode::never}});
      if (!color) return choice_error("--color", "auto, always or never", value);
      options.color = *color;
    } else {
      return OptionsError{"unrecognized option '" + std::string(word) + "'"};
    }
  }
  if (ignored_given && include_ignored_given) {
    return OptionsError{"options '--ignored' and '--include-ignored' exclude each other"};
  }
  if (ignored_given) options.ignored = IgnoredMode::only;
  if (include_ignored_given) options.ignored = IgnoredMode::include;
  return options;
}

// Kept by hand beside parse_options: a new option needs a line here too, and the limit of 32
// repeats kMaxDefaultThreads in run.cpp.
std::string usage_text(const std::string& program) {
  return "Usage: " + program + R"( [OPTIONS] [FILTERS...]

Runs the scenarios whose names contain any of FILTERS (all when none is given).

Options:
        --exact             Filters and skips match whole names only
        --skip FILTER       Leave out scenarios whose names contain FILTER (repeatable)
        --ignored           Run only the ignored scenarios
        --include-ignored   Run the ignored scenarios as well
        --list              List the selected scenarios instead of running them
        --test-threads N    Run N scenarios at once (default: all selected, at most 32)
        --nocapture         Show what scenarios print as it happens instead of with failures
        --format FORMAT     pretty, terse, json or junit (default: pretty)
        --logfile PATH      Write the report to PATH as well
    -q, --quiet             Same as --format terse
        --color WHEN        auto, always or never (default: auto)
    -h, --help              Print this help

Exit status: 0 when no selected scenario failed; 101 when one failed, when an option is
invalid, or when listing failed.
)";
}

}  // namespace zell::test
