// A failed parse, and the result type of the parse entry points.
//
// Requests for help or version are parse errors too (kinds `display_help`, `display_version`):
// their text goes to standard output with exit status 0. Every other kind goes to standard error
// with exit status 2. Nothing here prints or ends the process; the caller decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"

namespace zell::parser {

class Command;

enum class ErrorKind : std::uint8_t {
  display_help,
  display_version,
  unexpected_argument,        // an option the command does not declare, or one word too many
  invalid_subcommand,         // a word in a subcommand's place that names none
  missing_required_argument,
  invalid_value,              // a value that does not parse as its type, or a missing value
  value_validation,           // a value that parses but lies outside its range
  too_many_values,            // a value attached to a flag (`--all=x`)
  argument_conflict,
  argument_used_multiple_times,
  missing_subcommand,
  invalid_utf8,
};

// The variant-style name of a kind (`DisplayHelp`, `InvalidValue`, ...).
std::string_view kind_name(ErrorKind kind);

class ParseError {
 public:
  ParseError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind() const { return kind_; }
  // The error's own message; for help and version requests, the help or version text.
  const std::string& message() const { return message_; }
  // The usage line the error was rendered with; empty until it is rendered against a tree.
  const std::string& usage() const { return usage_; }

  // Renders the error against the root of a tree: its usage goes into `render()`.
  void format(const Command& root, std::string_view bin_name);
  void set_usage(std::string usage) { usage_ = std::move(usage); }

  // The full text to show: the help or version text itself, or
  // "error: {message}", the usage line and a hint to try '--help'.
  std::string render() const;
  // Help and version go to standard output; every other kind to standard error.
  bool use_stderr() const { return !is_display(); }
  int exit_code() const { return is_display() ? 0 : 2; }

 private:
  bool is_display() const {
    return kind_ == ErrorKind::display_help || kind_ == ErrorKind::display_version;
  }

  ErrorKind kind_;
  std::string message_;
  std::string usage_;
};

// `ParseError { kind: InvalidValue, message: "..." }`
std::string debug_string(const ParseError& error);

// Either a value of T or the ParseError that prevented it.
template <class T>
using Result = base::Expected<T, ParseError>;

}  // namespace zell::parser
