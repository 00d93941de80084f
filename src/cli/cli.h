// The parse entry point of the tool's command line.
//
//   const zell::cli::ParseResult parsed = zell::cli::Cli::parse_args(arguments);
//   if (!parsed) {
//     const zell::cli::ParseError& error = parsed.error();
//     (error.use_stderr() ? std::cerr : std::cout) << error.render();
//     return error.exit_code();   // 0 for help and version, 2 otherwise
//   }
//   if (const auto* poll = parsed->command->get_if<zell::cli::Commands::Poll>()) ...
//
// Arguments reach the parser as byte strings. On POSIX they are the bytes the process received.
// On Windows, convert each wide argument with `text::wtf8_from_wide` (text/utf16.h) first: valid
// UTF-16 becomes UTF-8, and an unpaired surrogate is kept in the generalised form (WTF-8), which
// the parser treats as invalid UTF-8 for text but turns back into the exact wide path for path
// values.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/commands.h"
#include "cli/vocabulary.h"

namespace zell::cli {

struct Cli;
using ParseResult = Result<Cli>;

struct Cli {
  // Absent only when the command line names no command (a successful parse of the tool's own
  // tree always names one: given nothing, the tool answers with its help).
  std::optional<Commands> command;

  // Parses `argv` (the program name first, used only to name the program in help and usage).
  // Builds a fresh tree on every call and keeps no state; never prints, exits or throws.
  static ParseResult parse_args(std::span<const std::string> argv);
  // The complete command tree of the tool, built afresh on every call.
  static Command build_command();
  static Result<Cli> from_matches(const Matches& matches);
};

// Appends the subcommands of `live` to the command under construction.
Command add_live_subcommands(Command live);

// The version the tool reports: the project's (CMakeLists.txt), given by the build.
inline constexpr std::string_view kVersion = ZELL_VERSION;

}  // namespace zell::cli
