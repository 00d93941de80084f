#include "harness/options.h"

#include <charconv>
#include <initializer_list>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "text/quote.h"

namespace zell::test {

namespace {

struct Cursor {
  std::span<const std::string> args;
  std::size_t at = 1;  // args[0] is the program
};

// An option of the command line; `multiple` ones may be given more than once.
struct Spec {
  std::string_view long_name;  // without the dashes
  char short_name = 0;
  bool takes_value = false;
  bool multiple = false;
};

constexpr Spec kSpecs[] = {
    {"include-ignored"},
    {"ignored"},
    {"force-run-in-process"},
    {"exclude-should-panic"},
    {"test"},
    {"bench"},
    {"list"},
    {"fail-fast"},
    {"help", 'h'},
    {"logfile", 0, true},
    {"nocapture"},
    {"no-capture"},
    {"test-threads", 0, true},
    {"skip", 0, true, true},
    {"quiet", 'q'},
    {"exact"},
    {"color", 0, true},
    {"format", 0, true},
    {"show-output"},
    {"Z", 'Z', true},
    {"report-time"},
    {"ensure-time"},
    {"shuffle"},
    {"shuffle-seed", 0, true},
};

// The option a word names, and the value written into it after `=` (long options) or right
// after the letter (short options that take a value, as `-Zunstable-options`).
struct Named {
  const Spec* spec = nullptr;
  std::optional<std::string> inline_value;
};

std::optional<Named> lookup(std::string_view word) {
  if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
    for (const Spec& s : kSpecs) {
      if (s.short_name == word[1]) {
        if (word.size() == 2) return Named{&s, std::nullopt};
        if (s.takes_value) return Named{&s, std::string(word.substr(2))};
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  const std::string_view body = word.substr(2);
  const auto eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  for (const Spec& s : kSpecs) {
    if (s.long_name == name && s.long_name != "Z") {
      if (eq == std::string_view::npos) return Named{&s, std::nullopt};
      return Named{&s, std::string(body.substr(eq + 1))};
    }
  }
  return std::nullopt;
}

std::string spelled(const Spec& s) {
  return s.long_name.size() == 1 ? "-" + std::string(s.long_name) : "--" + std::string(s.long_name);
}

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

OptionsError choice_error(const Spec& option, std::string_view words, const std::string& value) {
  return OptionsError{"option '" + spelled(option) + "' takes " + std::string(words) + ", got " +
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

}  // namespace

std::variant<Options, OptionsError> parse_options(std::span<const std::string> args,
                                                  const OptionVariables& variables) {
  Options options;
  Cursor cur{args};
  std::set<std::string_view> given;
  bool options_done = false;
  bool quiet = false;
  bool format_given = false;
  bool bench = false;
  bool test = false;
  for (; cur.at < args.size(); ++cur.at) {
    const std::string_view word = args[cur.at];
    if (options_done || word.empty() || word[0] != '-' || word == "-") {
      options.filters.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    const auto named = lookup(word);
    if (!named) return OptionsError{"unrecognized option " + echo(word)};
    const Spec& spec = *named->spec;
    const std::string option = spelled(spec);
    if (!spec.multiple && !given.insert(spec.long_name).second) {
      return OptionsError{"option '" + option + "' given more than once"};
    }
    std::string value;
    if (spec.takes_value) {
      if (named->inline_value) {
        value = *named->inline_value;
      } else if (cur.at + 1 < args.size()) {
        value = args[++cur.at];
      } else {
        return OptionsError{"option '" + option + "' requires a value"};
      }
    } else if (named->inline_value) {
      return OptionsError{"option '" + option + "' does not take a value: " + echo(word)};
    }

    const std::string_view name = spec.long_name;
    if (name == "exact") {
      options.exact = true;
    } else if (name == "ignored") {
      options.ignored = IgnoredMode::only;
    } else if (name == "include-ignored") {
      options.ignored = IgnoredMode::include;
    } else if (name == "list") {
      options.list = true;
    } else if (name == "nocapture" || name == "no-capture") {
      options.nocapture = true;
    } else if (name == "show-output") {
      options.show_output = true;
    } else if (name == "quiet") {
      quiet = true;
    } else if (name == "help") {
      options.help = true;
    } else if (name == "test") {
      test = true;
    } else if (name == "bench") {
      bench = true;
    } else if (name == "fail-fast") {
      options.fail_fast = true;
    } else if (name == "report-time") {
      options.report_time = true;
    } else if (name == "ensure-time") {
      options.ensure_time = true;
    } else if (name == "shuffle") {
      options.shuffle = true;
    } else if (name == "exclude-should-panic" || name == "force-run-in-process") {
      // No scenario expects to stop, and scenarios always run in this process.
    } else if (name == "Z") {
      if (value != "unstable-options") return choice_error(spec, "unstable-options", value);
    } else if (name == "skip") {
      options.skips.push_back(std::move(value));
    } else if (name == "test-threads") {
      std::size_t n = 0;
      const Number read = parse_number(value, n);
      if (read != Number::ok || n == 0) {
        return number_error("option '--test-threads'", "a number greater than 0", read, value,
                            std::size_t{1});
      }
      options.test_threads = n;
    } else if (name == "shuffle-seed") {
      std::uint64_t seed = 0;
      if (const Number read = parse_number(value, seed); read != Number::ok) {
        return number_error("option '--shuffle-seed'", "a number", read, value, std::uint64_t{0});
      }
      options.shuffle_seed = seed;
    } else if (name == "format") {
      const auto format = choose<Format>(value, {{"pretty", Format::pretty},
                                                 {"terse", Format::terse},
                                                 {"json", Format::json},
                                                 {"junit", Format::junit}});
      if (!format) return choice_error(spec, "pretty, terse, json or junit", value);
      options.format = *format;
      format_given = true;
    } else if (name == "logfile") {
      if (value.empty()) return OptionsError{"option '--logfile' requires a path"};
      options.logfile = std::move(value);
    } else if (name == "color") {
      const auto color = choose<ColorMode>(value, {{"auto", ColorMode::automatic},
                                                   {"always", ColorMode::always},
                                                   {"never", ColorMode::never}});
      if (!color) return choice_error(spec, "auto, always or never", value);
      options.color = *color;
    }
  }
  if (given.count("ignored") != 0 && given.count("include-ignored") != 0) {
    return OptionsError{"options '--ignored' and '--include-ignored' exclude each other"};
  }
  // As in libtest, -q stands for --format terse only when no format is given.
  if (quiet && !format_given) options.format = Format::terse;
  // --bench alone runs only benchmarks, and there are none; --test with it runs the scenarios.
  options.run_tests = test || !bench;
  if (options.shuffle_seed) options.shuffle = true;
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
  return options;
}

std::string usage_text(const std::string& program) {
  return "Usage: " + program + R"( [OPTIONS] [FILTERS...]

Runs the scenarios whose names contain any of FILTERS (all when none is given).

Options:
        --include-ignored   Run the ignored scenarios as well
        --ignored           Run only the ignored scenarios
        --force-run-in-process
                            Accepted; scenarios always run in this process
        --exclude-should-panic
                            Accepted; no scenario expects to stop
        --test              Run the scenarios (the default; with --bench as well)
        --bench             Run only benchmarks: there are none, so every selected
                            scenario is reported as ignored
        --list              List the selected scenarios instead of running them
        --fail-fast         Start no scenario after the first failure
    -h, --help              Print this help
        --logfile PATH      Write the report to PATH as well
        --nocapture, --no-capture
                            Show what scenarios print as it happens, and each
                            failure on standard error as it happens
        --test-threads N    Run N scenarios at once (default: all selected, at most 32)
        --skip FILTER       Leave out scenarios whose names contain FILTER (repeatable)
    -q, --quiet             Same as --format terse (when no --format is given)
        --exact             Filters and skips match whole names only
        --color WHEN        auto, always or never (default: auto)
        --format FORMAT     pretty, terse, json or junit (default: pretty)
        --show-output       Show the captured output of passing scenarios too
    -Z unstable-options     Accepted; changes nothing (json and junit need no -Z here)
        --report-time       Show each scenario's time on its result line (pretty; not
                            terse, as in libtest; json and junit always carry it)
        --ensure-time       Fail a scenario that runs longer than its critical time
                            (30 s) and mark one over its warning time (5 s); set both
                            in milliseconds with RUST_TEST_TIME_INTEGRATION=WARN,CRITICAL
    As in libtest, RUST_TEST_THREADS sets the default of --test-threads and
    RUST_TEST_NOCAPTURE (other than 0) stands for --nocapture.
        --shuffle           Run the scenarios in a random order; the seed is printed
        --shuffle-seed SEED Run the scenarios in the order drawn from SEED

Exit status: 0 when no selected scenario failed; 101 when one failed, when an option is
invalid, when listing failed or when the report could not be written; 128 + the signal's
number (130 for Ctrl-C) after an interrupt.
)";
}

}  // namespace zell::test
