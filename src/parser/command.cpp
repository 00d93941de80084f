/*
 * Both lookups scan in declaration order and return a pointer into the command's own vectors,
 * which adding further elements can invalidate.
 */
#include "parser/command.h"

namespace zell::parser {

const Command* Command::find_subcommand(std::string_view name) const {
  for (const Command& sub : subcommands_) {
    if (sub.name_ == name || (!sub.alias_.empty() && sub.alias_ == name)) return &sub;
  }
  return nullptr;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& arg : args_) {
    if (arg.id() == id) return &arg;
  }
  return nullptr;
}

}  // namespace zell::parser
