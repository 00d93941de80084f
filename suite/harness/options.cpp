#include "harness/options.h"

#include <charconv>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "harness/reporters/reporter.h"
#include "text/quote.h"

namespace zell::harness {

namespace {

// The value of an option that takes one of a few words.
template <class T>
std::optional<T> choose(const std::string& value,
                        std::initializer_list<std::pair<std::string_view, T>> choices) {
  for (const auto& [word, meaning] : choices) {
    if (value == word) return meaning;
  }
  return std::nullopt;
}

// What the user wrote, as messages echo it: between double quotes, control characters escaped.
std::string echo(std::string_view text) { return text::quoted(text); }

OptionsError choice_error(const std::string& option, std::string_view words,
                          const std::string& value) {
  return OptionsError{"option '" + option + "' takes " + std::string(words) + ", got " +
                      echo(value)};
}

// How a number's text read.
enum class Number { ok, invalid, too_large };

// Decimal digits only, as libtest takes them (no sign, no blanks), within the range of N.
template <class N>
Number parse_number(std::string_view text, N& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, out);
  if (text.empty() || ptr != end) return Number::invalid;
  return error == std::errc::result_out_of_range ? Number::too_large : Number::ok;
}

// The message for a number that did not read: `what` and the value, and the range when the
// value was beyond it.
template <class N>
OptionsError number_error(const std::string& what, std::string_view expected, Number read,
                          std::string_view value, N least) {
  if (read == Number::too_large) {
    return OptionsError{what + " takes a number from " + std::to_string(least) + " to " +
                        std::to_string(std::numeric_limits<N>::max()) + ", got " + echo(value) +
                        ", which is too large"};
  }
  return OptionsError{what + " takes " + std::string(expected) + ", got " + echo(value)};
}

// A count of milliseconds as a duration: a count beyond what the duration holds (up to
// 2^64 - 1 ms, as libtest reads them) stands for the longest one, which no scenario reaches.
std::chrono::milliseconds saturated_milliseconds(std::uint64_t ms) {
  constexpr auto kMost = std::chrono::milliseconds::max().count();
  return std::chrono::milliseconds(
      ms > static_cast<std::uint64_t>(kMost) ? kMost : static_cast<std::chrono::milliseconds::rep>(ms));
}

// "WARN_MS,CRITICAL_MS", as libtest reads its RUST_TEST_TIME_* variables.
std::optional<TimeLimits> parse_time_limits(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::uint64_t warn = 0, critical = 0;
  if (parse_number(text.substr(0, comma), warn) != Number::ok ||
      parse_number(text.substr(comma + 1), critical) != Number::ok || warn > critical) {
    return std::nullopt;
  }
  return TimeLimits{saturated_milliseconds(warn), saturated_milliseconds(critical)};
}

// What reading the command line gathers: the options, and what settles them at the end.
struct Reading {
  Options options;
  bool quiet = false;
  bool format_given = false;
  bool bench = false;
  bool test = false;
};

// How an option given applies to what is read: its value (empty for an option that takes none)
// and its name as messages spell it; an error when the value does not do.
using Apply = OptionsResult<void> (*)(Reading& reading, std::string value,
                                      const std::string& option);

// An option of the command line, as it is read and as --help shows it.
struct OptionSpec {
  // Without the dashes; empty for an option with a short name alone.
  std::string_view long_name = {};
  char short_name = 0;
  std::string_view alias = {};  // another long name for it, counted apart when given more than once
  std::string_view hint = {};   // the value's name in the help; empty: the option takes no value
  bool multiple = false;        // may be given more than once
  // The words its value takes, when a table holds them: its help starts with them.
  std::string (*words)() = nullptr;
  std::string_view help = {};  // lines: the first beside the option, the others below it
  Apply apply = nullptr;
  std::string_view note = {};  // lines after the help, at the left margin of the options

  bool takes_value() const { return !hint.empty(); }
};

template <bool Options::*flag>
OptionsResult<void> set_flag(Reading& reading, std::string, const std::string&) {
  reading.options.*flag = true;
  return {};
}

template <bool Reading::*flag>
OptionsResult<void> mark(Reading& reading, std::string, const std::string&) {
  reading.*flag = true;
  return {};
}

template <IgnoredMode mode>
OptionsResult<void> set_ignored(Reading& reading, std::string, const std::string&) {
  reading.options.ignored = mode;
  return {};
}

OptionsResult<void> accept(Reading&, std::string, const std::string&) { return {}; }

OptionsResult<void> unstable(Reading&, std::string value, const std::string& option) {
  if (value != "unstable-options") return choice_error(option, "unstable-options", value);
  return {};
}

OptionsResult<void> add_skip(Reading& reading, std::string value, const std::string&) {
  reading.options.skips.push_back(std::move(value));
  return {};
}

OptionsResult<void> set_logfile(Reading& reading, std::string value, const std::string& option) {
  if (value.empty()) return OptionsError{"option '" + option + "' requires a path"};
  reading.options.logfile = std::move(value);
  return {};
}

OptionsResult<void> set_test_threads(Reading& reading, std::string value,
                                     const std::string& option) {
  std::size_t n = 0;
  const Number read = parse_number(value, n);
  if (read != Number::ok || n == 0) {
    return number_error("option '" + option + "'", "a number greater than 0", read, value,
                        std::size_t{1});
  }
  reading.options.test_threads = n;
  return {};
}

OptionsResult<void> set_shuffle_seed(Reading& reading, std::string value,
                                     const std::string& option) {
  std::uint64_t seed = 0;
  if (const Number read = parse_number(value, seed); read != Number::ok) {
    return number_error("option '" + option + "'", "a number", read, value, std::uint64_t{0});
  }
  reading.options.shuffle_seed = seed;
  return {};
}

// The names of the report formats, as the help and the error of --format list them:
// "pretty, terse, json or junit".
std::string format_names() {
  const auto formats = report_formats();
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) names += i + 1 == formats.size() ? " or " : ", ";
    names += formats[i].name;
  }
  return names;
}

OptionsResult<void> set_format(Reading& reading, std::string value, const std::string& option) {
  for (const ReportFormat& format : report_formats()) {
    if (value != format.name) continue;
    reading.options.format = format.value;
    reading.format_given = true;
    return {};
  }
  return choice_error(option, format_names(), value);
}

OptionsResult<void> set_color(Reading& reading, std::string value, const std::string& option) {
  const auto color = choose<ColorMode>(value, {{"auto", ColorMode::automatic},
                                               {"always", ColorMode::always},
                                               {"never", ColorMode::never}});
  if (!color) return choice_error(option, "auto, always or never", value);
  reading.options.color = *color;
  return {};
}

OptionsResult<void> set_no_tests(Reading& reading, std::string value, const std::string& option) {
  const auto mode = choose<NoTests>(
      value, {{"pass", NoTests::pass}, {"warn", NoTests::warn}, {"fail", NoTests::fail}});
  if (!mode) return choice_error(option, "pass, warn or fail", value);
  reading.options.no_tests = *mode;
  return {};
}

// Every option, in the order --help shows them.
constexpr OptionSpec kOptions[] = {
    {.long_name = "include-ignored",
     .help = "Run the ignored scenarios as well",
     .apply = &set_ignored<IgnoredMode::include>},
    {.long_name = "ignored",
     .help = "Run only the ignored scenarios",
     .apply = &set_ignored<IgnoredMode::only>},
    {.long_name = "force-run-in-process",
     .help = "Accepted; scenarios always run in this process",
     .apply = &accept},
    {.long_name = "exclude-should-panic",
     .help = "Accepted; no scenario expects to stop",
     .apply = &accept},
    {.long_name = "test",
     .help = "Run the scenarios (the default; with --bench as well)",
     .apply = &mark<&Reading::test>},
    {.long_name = "bench",
     .help = "Run only benchmarks: there are none, so every selected\n"
             "scenario is reported as ignored",
     .apply = &mark<&Reading::bench>},
    {.long_name = "list",
     .help = "List the selected scenarios instead of running them",
     .apply = &set_flag<&Options::list>},
    {.long_name = "fail-fast",
     .help = "Start no scenario after the first failure",
     .apply = &set_flag<&Options::fail_fast>},
    {.long_name = "help",
     .short_name = 'h',
     .help = "Print this help",
     .apply = &set_flag<&Options::help>},
    {.long_name = "logfile",
     .hint = "PATH",
     .help = "Write the report to PATH as well",
     .apply = &set_logfile},
    {.long_name = "nocapture",
     .alias = "no-capture",
     .help = "Show what scenarios print as it happens, and each\n"
             "failure on standard error as it happens",
     .apply = &set_flag<&Options::nocapture>},
    {.long_name = "test-threads",
     .hint = "N",
     .help = "Run N scenarios at once (default: all selected, at most 32)",
     .apply = &set_test_threads},
    {.long_name = "skip",
     .hint = "FILTER",
     .multiple = true,
     .help = "Leave out scenarios whose names contain FILTER (repeatable)",
     .apply = &add_skip},
    {.long_name = "quiet",
     .short_name = 'q',
     .help = "Same as --format terse (when no --format is given)",
     .apply = &mark<&Reading::quiet>},
    {.long_name = "exact",
     .help = "Filters and skips match whole names only",
     .apply = &set_flag<&Options::exact>},
    {.long_name = "color",
     .hint = "WHEN",
     .help = "auto, always or never (default: auto)",
     .apply = &set_color},
    {.long_name = "format",
     .hint = "FORMAT",
     .words = &format_names,
     .help = "(default: pretty)",
     .apply = &set_format},
    {.long_name = "show-output",
     .help = "Show the captured output of passing scenarios too",
     .apply = &set_flag<&Options::show_output>},
    {.short_name = 'Z',
     .hint = "unstable-options",
     .help = "Accepted; changes nothing (json and junit need no -Z here)",
     .apply = &unstable},
    {.long_name = "report-time",
     .help = "Show each scenario's time on its result line (pretty; not\n"
             "terse, as in libtest; json and junit always carry it)",
     .apply = &set_flag<&Options::report_time>},
    {.long_name = "ensure-time",
     .help = "Fail a scenario that runs longer than its critical time\n"
             "(30 s) and mark one over its warning time (5 s); set both\n"
             "in milliseconds with RUST_TEST_TIME_INTEGRATION=WARN,CRITICAL",
     .apply = &set_flag<&Options::ensure_time>,
     .note = "As in libtest, RUST_TEST_THREADS sets the default of --test-threads and\n"
             "RUST_TEST_NOCAPTURE (other than 0) stands for --nocapture."},
    {.long_name = "shuffle",
     .help = "Run the scenarios in a random order; the seed is printed",
     .apply = &set_flag<&Options::shuffle>},
    {.long_name = "shuffle-seed",
     .hint = "SEED",
     .help = "Run the scenarios in the order drawn from SEED",
     .apply = &set_shuffle_seed},
    {.long_name = "no-tests",
     .hint = "WHAT",
     .help = "pass, warn or fail: how a run that selects no scenario\n"
             "ends (default: pass, exit status 0, as in libtest)",
     .apply = &set_no_tests},
};

// The option a word names, its name as messages spell it ("--skip", "-Z"; the long name even
// for its short letter), and the value written into it after `=` (long options) or right after
// the letter (short options that take a value, as `-Zunstable-options`).
struct Named {
  const OptionSpec* spec = nullptr;
  std::string spelled;
  std::optional<std::string> inline_value;
};

std::string spelled(const OptionSpec& s) {
  return s.long_name.empty() ? std::string("-") + s.short_name : "--" + std::string(s.long_name);
}

std::optional<Named> lookup_short(std::string_view word) {
  for (const OptionSpec& s : kOptions) {
    if (s.short_name != word[1]) continue;
    if (word.size() == 2) return Named{&s, spelled(s), std::nullopt};
    if (s.takes_value()) return Named{&s, spelled(s), std::string(word.substr(2))};
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Named> lookup_long(std::string_view word) {
  const std::string_view body = word.substr(2);
  const auto eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  for (const OptionSpec& s : kOptions) {
    if (name.empty() || (name != s.long_name && name != s.alias)) continue;
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));
    return Named{&s, "--" + std::string(name), std::move(value)};
  }
  return std::nullopt;
}

std::optional<Named> lookup(std::string_view word) {
  if (word.size() >= 2 && word[0] == '-' && word[1] != '-') return lookup_short(word);
  return lookup_long(word);
}

// The words of the command line, read one by one; args[0] is the program.
struct Cursor {
  std::span<const std::string> args;
  std::size_t at = 1;
  std::set<std::string> given;  // options given so far, as spelled
};

// The value of the option `named`: written into its word, or the next word.
OptionsResult<std::string> take_value(const Named& named, Cursor& cur) {
  const std::string_view word = cur.args[cur.at];
  if (!named.spec->takes_value()) {
    if (named.inline_value) {
      return OptionsError{"option '" + named.spelled + "' does not take a value: " + echo(word)};
    }
    return std::string();
  }
  if (named.inline_value) return *named.inline_value;
  if (cur.at + 1 < cur.args.size()) return cur.args[++cur.at];
  return OptionsError{"option '" + named.spelled + "' requires a value"};
}

// The option in the cursor's word, applied.
OptionsResult<void> read_option(Cursor& cur, Reading& reading) {
  const std::string_view word = cur.args[cur.at];
  const auto named = lookup(word);
  if (!named) return OptionsError{"unrecognized option " + echo(word)};
  if (!named->spec->multiple && !cur.given.insert(named->spelled).second) {
    return OptionsError{"option '" + named->spelled + "' given more than once"};
  }
  auto value = take_value(*named, cur);
  if (!value) return std::move(value).error();
  return named->spec->apply(reading, std::move(*value), named->spelled);
}

// Options and filters, word by word; after "--" every word is a filter.
OptionsResult<void> read_arguments(std::span<const std::string> args, Reading& reading) {
  Cursor cur{args, 1, {}};
  bool options_done = false;
  for (; cur.at < args.size(); ++cur.at) {
    const std::string_view word = args[cur.at];
    if (options_done || word.empty() || word[0] != '-' || word == "-") {
      reading.options.filters.emplace_back(word);
    } else if (word == "--") {
      options_done = true;
    } else if (auto done = read_option(cur, reading); !done) {
      return done;
    }
  }
  if (cur.given.count("--ignored") != 0 && cur.given.count("--include-ignored") != 0) {
    return OptionsError{"options '--ignored' and '--include-ignored' exclude each other"};
  }
  return {};
}

// What options mean together.
void settle(Reading& reading) {
  Options& options = reading.options;
  // As in libtest, -q stands for --format terse only when no format is given.
  if (reading.quiet && !reading.format_given) options.format = Format::terse;
  // --bench alone runs only benchmarks, and there are none; --test with it runs the scenarios.
  options.run_tests = reading.test || !reading.bench;
  if (options.shuffle_seed) options.shuffle = true;
}

// libtest's variables, under the options.
OptionsResult<void> apply_variables(const OptionVariables& variables, Options& options) {
  if (const auto& text = variables.time_integration) {
    const auto limits = parse_time_limits(*text);
    if (!limits) {
      return OptionsError{"RUST_TEST_TIME_INTEGRATION must be WARN_MS,CRITICAL_MS with WARN_MS <= "
                          "CRITICAL_MS, each a number from 0 to " +
                          std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", got " +
                          echo(*text)};
    }
    options.time_limits = *limits;
  }
  if (const auto& text = variables.test_threads; text && !options.test_threads) {
    std::size_t n = 0;
    const Number read = parse_number(*text, n);
    if (read != Number::ok || n == 0) {
      return number_error("RUST_TEST_THREADS", "a number greater than 0", read, *text,
                          std::size_t{1});
    }
    options.test_threads = n;
  }
  if (variables.nocapture && *variables.nocapture != "0") options.nocapture = true;
  return {};
}

// Where the help of every option starts.
constexpr std::size_t kHelpColumn = 28;

// "    -h, --help", "        --logfile PATH", "    -Z unstable-options".
std::string option_column(const OptionSpec& s) {
  std::string text = "    ";
  text += s.short_name != 0 ? std::string("-") + s.short_name : "  ";
  if (!s.long_name.empty()) text += (s.short_name != 0 ? ", --" : "  --") + std::string(s.long_name);
  if (!s.alias.empty()) text += ", --" + std::string(s.alias);
  if (s.takes_value()) text += " " + std::string(s.hint);
  return text;
}

// Each line of `lines` after `indent`.
std::string indented(std::string_view lines, std::size_t indent) {
  std::string text;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    text += std::string(indent, ' ') + std::string(lines.substr(0, end)) + "\n";
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
  }
  return text;
}

// The option's lines in the help: the option and its help beside it (below it when the option
// is too long), the rest of its help under that, then its note.
std::string option_help(const OptionSpec& s) {
  std::string text = option_column(s);
  const std::string help = s.words ? s.words() + " " + std::string(s.help) : std::string(s.help);
  const auto first_end = help.find('\n');
  if (text.size() < kHelpColumn) {
    text += std::string(kHelpColumn - text.size(), ' ');
  } else {
    text += "\n" + std::string(kHelpColumn, ' ');
  }
  text += help.substr(0, first_end) + "\n";
  if (first_end != std::string::npos) text += indented(help.substr(first_end + 1), kHelpColumn);
  return text + indented(s.note, 4);
}

}  // namespace

OptionsResult<Options> parse_options(std::span<const std::string> args,
                                     const OptionVariables& variables) {
  Reading reading;
  if (auto done = read_arguments(args, reading); !done) return std::move(done).error();
  settle(reading);
  if (auto done = apply_variables(variables, reading.options); !done) {
    return std::move(done).error();
  }
  return std::move(reading.options);
}

std::string usage_text(const std::string& program) {
  std::string text = "Usage: " + program + R"( [OPTIONS] [FILTERS...]

Runs the scenarios whose names contain any of FILTERS (all when none is given).

Options:
)";
  for (const OptionSpec& s : kOptions) text += option_help(s);
  return text + R"(
Exit status: 0 when no selected scenario failed; 101 when one failed, when an option is
invalid, when listing failed or when the report could not be written; 128 + the signal's
number (130 for Ctrl-C) after an interrupt.

ZELL_SUITE_KEEP_FAILED=1 keeps the sandbox and install directory of each failed scenario in
the temporary directory (=DIR: moves them into DIR), with a line that reruns its last run of
the tool there by hand.
)";
}

}  // namespace zell::harness
