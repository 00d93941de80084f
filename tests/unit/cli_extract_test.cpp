// Reading `Cli`, `Commands` and `LiveCommands` out of matches. The tool's own tree always yields
// complete matches, so the extraction errors are driven by matches of other trees.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "parser/matcher.h"

namespace {

using zell::cli::Arg;
using zell::cli::Cli;
using zell::cli::Command;
using zell::cli::Commands;
using zell::cli::ErrorKind;
using zell::cli::Matches;
using zell::cli::ValueType;

// One small command tree, a command line for it and the result of reading the matches. The tree is
// a function, so it is built when the case runs and not together with the table.
struct Case {
  const char* name;
  std::function<Command()> tree;
  std::vector<std::string> argv;
  std::string expected;  // the rendering of Commands::from_matches, or "!Kind: message"
};

// Has no subcommands or arguments of its own, so each case declares just the parts it is about.
Command root() { return Command("zell"); }

// Matching and extraction fail with different prefixes. A command line that does not fit its own
// tree gives "match failed: ", which no expected text starts with, so it cannot pass for an
// extraction error.
std::string extract(const Case& c) {
  const Command tree = c.tree();
  const auto matches = zell::cli::get_matches(tree, c.argv);
  if (!matches) return "match failed: " + matches.error().render();
  const auto command = Commands::from_matches(*matches);
  if (!command) {
    return "!" + std::string(zell::cli::kind_name(command.error().kind())) + ": " +
           command.error().message();
  }
  return debug_string(*command);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
const Case kCases[] = {
    {"no_command", root, {"zell"},
     "!MissingSubcommand: a subcommand is required but one was not provided"},
    {"unknown_command", [] { return root().subcommand(Command("bogus")); }, {"zell", "bogus"},
     "!InvalidSubcommand: the subcommand 'bogus' wasn't recognized"},
    {"missing_defaulted_text",
     [] { return root().subcommand(Command("poll").args({Arg::positional("id", "ID")})); },
     {"zell", "poll", "a"},
     "!MissingRequiredArgument: the following required argument was not provided: mode"},
    {"missing_required_text",
     [] { return root().subcommand(Command("setup")); }, {"zell", "setup"},
     "!MissingRequiredArgument: the following required argument was not provided: id"},
    {"missing_flag", [] { return root().subcommand(Command("doctor")); }, {"zell", "doctor"},
     "!MissingRequiredArgument: the following required argument was not provided: fix"},
    {"number_declared_as_text",
     [] {
       // `period` has no u64 type here, so its value is matched as text. Extraction then reports
       // it as not provided, although "480" was typed.
       return root().subcommand(Command("_psyche-wrapper").args({
           Arg::positional("self_id", "SELF_ID"),
           Arg::positional("period", "PERIOD"),
       }));
     },
     {"zell", "_psyche-wrapper", "a", "480"},
     "!MissingRequiredArgument: the following required argument was not provided: period"},
    {"optional_and_list_fields_may_be_absent",
     [] {
       // `message_file` and `message` are not declared at all, yet this is no error: they read as
       // None and an empty list.
       return root().subcommand(Command("new-alarm").args({
           Arg::positional("self_id", "SELF_ID"),
           Arg::positional("time_spec", "TIME_SPEC"),
       }));
     },
     {"zell", "new-alarm", "me", "10m"},
     R"(NewAlarm { self_id: "me", time_spec: "10m", message_file: None, message: [] })"},
    {"live_without_subcommand", [] { return root().subcommand(Command("live")); }, {"zell", "live"},
     "!MissingSubcommand: a subcommand is required but one was not provided"},
    {"live_unknown_subcommand",
     [] { return root().subcommand(Command("live").subcommand(Command("bogus"))); },
     {"zell", "live", "bogus"}, "!InvalidSubcommand: the subcommand 'bogus' wasn't recognized"},
    {"live_missing_number",
     [] { return root().subcommand(Command("live").subcommand(Command("pulse-wait"))); },
     {"zell", "live", "pulse-wait"},
     "!MissingRequiredArgument: the following required argument was not provided: seconds"},
    {"live_missing_flag",
     [] {
       // The id is there but the flag is not declared. An undeclared flag is an error and does not
       // read as false.
       return root().subcommand(Command("live").subcommand(
           Command("start").args({Arg::positional("id", "ID")})));
     },
     {"zell", "live", "start", "a"},
     "!MissingRequiredArgument: the following required argument was not provided: pulse_psyche"},
    {"live_complete",
     [] {
       // The id is declared but not typed, which gives None, while the flag reads as true.
       return root().subcommand(Command("live").subcommand(Command("stop").args({
           Arg::positional("id", "ID"),
           Arg::flag("all", "all"),
       })));
     },
     {"zell", "live", "stop", "--all"}, "Live { command: Stop { id: None, all: true } }"},
    {"number_fields",
     [] {
       // With both number types declared, "1" and "2" arrive as numbers. `pulse_psyche` is not
       // typed and takes its default "7", which stays text.
       return root().subcommand(Command("_psyche-wrapper").args({
           Arg::positional("self_id", "SELF_ID"),
           Arg::positional("period", "PERIOD").type(ValueType::u64),
           Arg::positional("gen", "GEN").type(ValueType::u32),
           Arg::positional("session_name", "SESSION_NAME"),
           Arg::positional("pulse_psyche", "PULSE_PSYCHE").default_value("7"),
       }));
     },
     {"zell", "_psyche-wrapper", "b", "1", "2", "s"},
     R"(PsycheWrapper { self_id: "b", period: 1, gen: 2, session_name: "s", pulse_psyche: "7" })"},
};

class Extraction : public ::testing::TestWithParam<Case> {};

TEST_P(Extraction, ReadsTheVariantOrNamesWhatIsMissing) {
  EXPECT_EQ(extract(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(OtherTrees, Extraction, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CliFromMatches, LeavesTheCommandAbsentForANameThatIsNoCommand) {
  // The same tree as the case "unknown_command". Commands::from_matches reports an error for it,
  // whereas Cli::from_matches succeeds and leaves the command empty.
  const Command tree = root().subcommand(Command("bogus"));
  const auto matches = zell::cli::get_matches(tree, std::vector<std::string>{"zell", "bogus"});
  ASSERT_TRUE(matches);
  const auto cli = Cli::from_matches(*matches);
  ASSERT_TRUE(cli);
  EXPECT_FALSE(cli->command.has_value());
}

TEST(CommandsHasName, KnowsTheCommandNamesButNotTheAliases) {
  const Command tree = Cli::build_command();
  for (const Command& sub : tree.subcommands()) {
    EXPECT_TRUE(Commands::has_name(sub.name())) << sub.name();
  }
  // One command of the tree for each alternative of the parsed form, and no other.
  EXPECT_EQ(tree.subcommands().size(), std::variant_size_v<Commands::Variant>);
  for (const char* name : {"deliver", "ask", "help", "Poll", "", "live start"}) {
    EXPECT_FALSE(Commands::has_name(name)) << name;
  }
}

TEST(CommandsName, IsTheTypedNameAlsoForAnAlias) {
  const auto parsed = Cli::parse_args(std::vector<std::string>{"zell", "ask", "bob"});
  // Both the parse result and the command in it must be present before the lines below dereference
  // them.
  ASSERT_TRUE(parsed && parsed->command);
  // The alias typed was "ask", but name() goes by the variant it was read into.
  EXPECT_EQ(parsed->command->name(), "ring");
  EXPECT_TRUE(parsed->command->is<Commands::Ring>());
  EXPECT_EQ(parsed->command->get_if<Commands::Ring>()->target, "bob");
}

}  // namespace
