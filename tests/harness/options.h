// The harness's own command line.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zell::test {

enum class IgnoredMode { skip, only, include };
enum class Format { pretty, terse, json, junit };
enum class ColorMode { automatic, always, never };

struct Options {
  std::vector<std::string> filters;  // a name runs when it contains any of them
  std::vector<std::string> skips;    // a name is left out when it contains any of them
  bool exact = false;                // filters and skips match whole names
  IgnoredMode ignored = IgnoredMode::skip;
  bool list = false;
  std::optional<std::size_t> test_threads;
  bool nocapture = false;
  Format format = Format::pretty;
  ColorMode color = ColorMode::automatic;
  std::optional<std::string> logfile;  // the report is written here as well
  bool help = false;
};

struct OptionsError {
  std::string message;  // one line, naming the option
};

std::variant<Options, OptionsError> parse_options(std::span<const std::string> args);

std::string usage_text(const std::string& program);

}  // namespace zell::test
