/*
 * Renders the texts shown to the user as plain strings built from a command tree. Usage lines
 * start from the chain of command names, and a help page wraps such a line with the command's
 * description and up to three aligned sections. Every page describes the last command of the path,
 * so the functions that take its back need a path that is not empty.
 */
#include "parser/help.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "parser/command.h"

namespace zell::parser {

namespace {

constexpr std::string_view kHelpSubcommandAbout =
    "Print this message or the help of the given subcommand(s)";

struct Row {
  std::string spec;
  std::string text;
};

// The texts line up because each spec is padded to the widest one plus two spaces. With specs of
// 10 and 7 bytes, the second gets 10 - 7 + 2 = 5 spaces. A section without rows leaves out its
// heading too.
void append_section(std::string& out, std::string_view heading, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.spec.size());
  out += '\n';
  out += heading;
  out += ":\n";
  for (const Row& row : rows) {
    out += "  ";
    out += row.spec;
    // Padding is written only ahead of a text, so a row without one has no trailing spaces.
    if (!row.text.empty()) {
      out.append(width - row.spec.size() + 2, ' ');
      out += row.text;
    }
    out += '\n';
  }
}

std::string positional_spec(const Arg& arg) {
  std::string spec = arg.is_required() ? "<" : "[";
  spec += arg.value_name();
  spec += arg.is_required() ? ">" : "]";
  if (arg.is_trailing_list()) spec += "...";
  return spec;
}

std::string option_spec(const Arg& arg) {
  std::string spec;
  if (arg.short_name() != 0) {
    spec += '-';
    spec += arg.short_name();
    spec += arg.long_name().empty() ? "" : ", ";
  } else {
    // Four spaces take the place of "-x, ", which keeps the long names in one column.
    spec += "    ";
  }
  if (!arg.long_name().empty()) {
    spec += "--";
    spec += arg.long_name();
  }
  if (!arg.is_flag()) {
    spec += " <";
    spec += arg.value_name();
    spec += '>';
  }
  return spec;
}

// A help text "Seconds" with the default "30" gives "Seconds [default: 30]"; without a help text
// the bracket stands alone.
std::string arg_text(const Arg& arg) {
  std::string text(arg.help());
  if (arg.has_default()) {
    if (!text.empty()) text += ' ';
    text += "[default: ";
    text += arg.default_text();
    text += ']';
  }
  return text;
}

}  // namespace

std::string render_command_line(CommandPath path, std::string_view bin_name) {
  std::string line(bin_name);
  // Starts at 1 because `bin_name` already stands for the root at index 0.
  for (std::size_t i = 1; i < path.size(); ++i) {
    line += ' ';
    line += path[i]->name();
  }
  return line;
}

// Gives one spelling only, the long name when there is one, unlike the help row, which shows both.
std::string display_name(const Arg& arg) {
  if (arg.is_positional()) return positional_spec(arg);
  std::string name = arg.long_name().empty() ? std::string{'-', arg.short_name()}
                                             : "--" + std::string(arg.long_name());
  if (!arg.is_flag()) name += " <" + std::string(arg.value_name()) + ">";
  return name;
}

std::string render_usage(CommandPath path, std::string_view bin_name) {
  const Command& command = *path.back();
  std::string usage = render_command_line(path, bin_name);
  const auto& args = command.arguments();
  // Only declared options count here; the built-in help and version options do not bring in
  // "[OPTIONS]".
  if (std::any_of(args.begin(), args.end(), [](const Arg& a) { return !a.is_positional(); })) {
    usage += " [OPTIONS]";
  }
  for (const Arg& arg : args) {
    if (arg.is_positional()) usage += ' ' + positional_spec(arg);
  }
  if (!command.subcommands().empty()) {
    usage += command.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
  }
  return usage;
}

std::string render_help(CommandPath path, std::string_view bin_name) {
  const Command& command = *path.back();
  std::string out;
  if (!command.about().empty()) {
    out += command.about();
    out += "\n\n";
  }
  out += "Usage: " + render_usage(path, bin_name) + "\n";

  std::vector<Row> rows;
  if (!command.subcommands().empty()) {
    for (const Command& sub : command.subcommands()) {
      if (!sub.is_hidden()) rows.push_back({std::string(sub.name()), std::string(sub.about())});
    }
    // Listed whenever the command has subcommands, even if all are hidden, which is the condition
    // under which the matcher accepts the word `help`.
    rows.push_back({"help", std::string(kHelpSubcommandAbout)});
    append_section(out, "Commands", rows);
  }

  rows.clear();
  for (const Arg& arg : command.arguments()) {
    if (arg.is_positional()) rows.push_back({positional_spec(arg), arg_text(arg)});
  }
  append_section(out, "Arguments", rows);

  rows.clear();
  for (const Arg& arg : command.arguments()) {
    if (!arg.is_positional()) rows.push_back({option_spec(arg), arg_text(arg)});
  }
  rows.push_back({"-h, --help", "Print help"});
  // Tests this command's own version, as the matcher does before it accepts the option.
  if (!command.version().empty()) rows.push_back({"-V, --version", "Print version"});
  append_section(out, "Options", rows);
  return out;
}

// `path` ends at the command that owns the `help` subcommand; the word itself is added here.
std::string render_help_subcommand_help(CommandPath path, std::string_view bin_name) {
  std::string out(kHelpSubcommandAbout);
  out += "\n\nUsage: " + render_command_line(path, bin_name) + " help [COMMAND]...\n";
  append_section(out, "Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)"}});
  return out;
}

std::string render_version(const Command& root) {
  return std::string(root.name()) + " " + std::string(root.version()) + "\n";
}

}  // namespace zell::parser
