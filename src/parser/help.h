// Help, usage and version texts of a command tree.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zell::parser {

class Arg;
class Command;

// The chain of commands from the root to the one described; the root's name is shown as
// `bin_name`.
using CommandPath = std::span<const Command* const>;

// How messages name an argument: "--timeout <TIMEOUT>", "--all", "<ID>", "[MESSAGE]...".
std::string display_name(const Arg& arg);
// "zell live start"
std::string render_command_line(CommandPath path, std::string_view bin_name);
// "zell live start [OPTIONS] <ID>"
std::string render_usage(CommandPath path, std::string_view bin_name);
// The help page of the last command of `path`.
std::string render_help(CommandPath path, std::string_view bin_name);
// The help page of the automatic `help` subcommand of the last command of `path`.
std::string render_help_subcommand_help(CommandPath path, std::string_view bin_name);
// "zell 1.11.15\n"
std::string render_version(const Command& root);

}  // namespace zell::parser
