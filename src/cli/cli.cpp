#include "cli/cli.h"

#include <utility>

namespace zell::cli {

ParseResult Cli::parse_args(std::span<const std::string> argv) {
  std::optional<ParseError> failure;
  {
    const Command tree = build_command();
    Result<Matches> matches = get_matches(tree, argv);
    if (!matches) return std::move(matches).error();
    Result<Cli> cli = from_matches(*matches);
    if (cli) return cli;
    failure = std::move(cli).error();
  }
  // Extraction knows no tree; its error is rendered against a fresh one.
  const Command tree = build_command();
  failure->format(tree, program_name(argv, tree.name()));
  return std::move(*failure);
}

Result<Cli> Cli::from_matches(const Matches& matches) {
  // A missing or unknown command name succeeds with an absent command instead of failing.
  if (!matches.has_subcommand() || !Commands::has_name(matches.subcommand_name())) {
    return Cli{};
  }
  Result<Commands> command = Commands::from_matches(matches);
  if (!command) return std::move(command).error();
  return Cli{std::move(command).value()};
}

}  // namespace zell::cli
