/*
 * Turns a failed parse into text: a name for its kind, the full message shown to the user, and a
 * one-line debug form. The usage line is stored separately, by format or set_usage, so render
 * leaves that section out until one of them has supplied it.
 */
#include "parser/parse_error.h"

#include "parser/command.h"
#include "parser/help.h"
#include "text/quote.h"

namespace zell::parser {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::display_help:
      return "DisplayHelp";
    case ErrorKind::display_version:
      return "DisplayVersion";
    case ErrorKind::unexpected_argument:
      return "UnexpectedArgument";
    case ErrorKind::invalid_subcommand:
      return "InvalidSubcommand";
    case ErrorKind::missing_required_argument:
      return "MissingRequiredArgument";
    case ErrorKind::invalid_value:
      return "InvalidValue";
    case ErrorKind::value_validation:
      return "ValueValidation";
    case ErrorKind::too_many_values:
      return "TooManyValues";
    case ErrorKind::argument_conflict:
      return "ArgumentConflict";
    case ErrorKind::argument_used_multiple_times:
      return "ArgumentUsedMultipleTimes";
    case ErrorKind::missing_subcommand:
      return "MissingSubcommand";
    case ErrorKind::invalid_utf8:
      return "InvalidUtf8";
  }
  // Reached only by a value that is none of the enumerators; with no default case in the switch,
  // compilers can warn when a new kind is not handled.
  return "Unknown";
}

void ParseError::format(const Command& root, std::string_view bin_name) {
  // The path holds the root alone, so no subcommand is passed on for the usage line.
  const Command* path[] = {&root};
  usage_ = render_usage(path, bin_name);
}

std::string ParseError::render() const {
  if (is_display()) return message_;
  std::string text = "error: " + message_ + "\n";
  if (!usage_.empty()) text += "\nUsage: " + usage_ + "\n";
  text += "\nFor more information, try '--help'.\n";
  return text;
}

std::string debug_string(const ParseError& error) {
  return "ParseError { kind: " + std::string(kind_name(error.kind())) +
         ", message: " + text::debug_quoted(error.message()) + " }";
}

}  // namespace zell::parser
