// Help, version and error texts of the tool's command line.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "parser/command.h"
#include "parser/help.h"
#include "parser/matcher.h"

namespace {

using zell::cli::Cli;
using zell::parser::Arg;
using zell::parser::Command;
using zell::cli::ErrorKind;
using zell::cli::ParseError;

// Each test hands Cli::parse_args a whole argument vector, program name first, and checks the text
// and exit behaviour that come back. Help and version requests arrive as errors too, so error_of
// is the common way in: it moves the ParseError out of the result. A vector that parses after all
// is recorded as a non-fatal failure and yields an invalid_value error with no message, so the
// caller's own checks still run. listed_commands then reduces a help page to its command names,
// which lets the order be compared exactly.
ParseError error_of(std::vector<std::string> argv) {
  auto parsed = Cli::parse_args(argv);
  if (parsed) ADD_FAILURE() << "parsed: " << debug_string(parsed->command);
  return parsed ? ParseError(ErrorKind::invalid_value, "") : std::move(parsed).error();
}

// The names listed under "Commands:" in a help page, in order.
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    // The heading must match the whole line, so indented lines elsewhere, such as those under
    // "Options:", are passed over.
    if (line == "Commands:") {
      inside = true;
    } else if (inside && line.rfind("  ", 0) == 0) {
      // The name runs from column 2 to the next space: for "  poll   text" the space is at 6, so 4
      // characters are taken. With no later space the count is huge and substr stops at the line's
      // end.
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      // The first line without the indent, a blank one included, closes the list.
      inside = false;
    }
  }
  return names;
}

TEST(CliHelp, RootListsTheVisibleCommandsInOrderAndNoHiddenOneOrAlias) {
  const ParseError error = error_of({"zell"});
  ASSERT_EQ(error.kind(), ErrorKind::display_help);
  // A help page is rendered bare, without the "error: " prefix and usage hint that real errors
  // get.
  EXPECT_EQ(error.render(), error.message());
  EXPECT_FALSE(error.use_stderr());
  EXPECT_EQ(error.exit_code(), 0);
  const std::string help = error.render();
  // rfind with position 0 can match only at the start, so this is a prefix test: the result is 0
  // or npos.
  EXPECT_EQ(help.rfind("Viraduv zell messaging for Claude Code\n\nUsage: zell [COMMAND]\n", 0), 0u)
      << help;
  const std::vector<std::string> expected{
      "setup",   "poll",           "send",        "ring",         "list",
      "whoami",  "stop",           "cleanup-session", "gsd-setup", "reboot",
      "session-resume", "plugin-session-start", "live", "new-alarm", "list-working",
      "doctor",  "help"};
  EXPECT_EQ(listed_commands(help), expected);
  for (const char* hidden : {"deliver", "ask", "_psyche-wrapper", "hook-check", "signoff", "stash",
                             "reply", "version-remind", "_echo-commune"}) {
    // The two leading spaces and the trailing one imitate a list entry, so a hidden name used as a
    // plain word in a description does not count.
    EXPECT_EQ(help.find(std::string("  ") + hidden + " "), std::string::npos) << hidden;
  }
  EXPECT_NE(help.find("\nOptions:\n  -h, --help     Print help\n  -V, --version  Print version\n"),
            std::string::npos)
      << help;
  // Every way of asking gives the same page.
  EXPECT_EQ(error_of({"zell", "--help"}).render(), help);
  EXPECT_EQ(error_of({"zell", "help"}).render(), help);
}

TEST(CliHelp, LiveListsItsFifteenSubcommands) {
  const ParseError error = error_of({"zell", "live"});
  ASSERT_EQ(error.kind(), ErrorKind::display_help);
  // Fifteen subcommands plus the added "help" make sixteen entries. "signoff" is visible here
  // although the root page must not list it.
  const std::vector<std::string> expected{
      "start",        "stop",     "list",          "commune",    "pulse-wait",
      "list-psyches", "psyche-download", "clear-psyche", "suppress-drift", "revive",
      "boot-spine",   "signoff",  "amend-signoff", "fork",       "pick-spec",
      "help"};
  EXPECT_EQ(listed_commands(error.render()), expected);
  // Angle brackets mark the subcommand as required, whereas the root's usage has it as optional,
  // "[COMMAND]".
  EXPECT_NE(error.render().find("Usage: zell live <COMMAND>\n"), std::string::npos);
  EXPECT_EQ(error.render().find("--version"), std::string::npos);
}

TEST(CliHelp, HelpSubcommandShowsTheNamedCommandsHelp) {
  const std::string help = error_of({"zell", "help", "live", "start"}).render();
  // The page is compared whole, so column alignment counts too: options without a short form are
  // indented to line up with "--help".
  EXPECT_EQ(help,
            "Start a live agent\n"
            "\n"
            "Usage: zell live start [OPTIONS] <ID>\n"
            "\n"
            "Arguments:\n"
            "  <ID>\n"
            "\n"
            "Options:\n"
            "      --period <PERIOD>\n"
            "      --pulse-psyche     260523-648: when set, routine cadence wakes (PULSE_TRIGGER) "
            "invoke the Psyche LLM resume turn. When unset (default), cadence wakes fire only the "
            "echo-commune gate\n"
            "  -h, --help             Print help\n");
  EXPECT_EQ(error_of({"zell", "live", "start", "--help"}).render(), help);
  EXPECT_EQ(error_of({"zell", "live", "help", "start"}).render(), help);
}

TEST(CliHelp, CommandHelpShowsPositionalsDefaultsAndOptionsInOrder) {
  // Being hidden only keeps a command off the list; its own help page still answers.
  const std::string help = error_of({"zell", "_psyche-wrapper", "-h"}).render();
  EXPECT_NE(help.find("Usage: zell _psyche-wrapper <SELF_ID> <PERIOD> <GEN> <SESSION_NAME> "
                      "[PULSE_PSYCHE]\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("  [PULSE_PSYCHE]  260523-648: pulse-psyche gate passed as positional "
                      "`\"1\"`/`\"0\"`."),
            std::string::npos)
      << help;
  // The default is appended after the argument's help text; for MODE below, which has no text, it
  // stands alone.
  EXPECT_NE(help.find("pulse_psyche]` [default: 0]\n"), std::string::npos) << help;

  const std::string alarm = error_of({"zell", "new-alarm", "--help"}).render();
  EXPECT_NE(alarm.find("Usage: zell new-alarm [OPTIONS] <SELF_ID> <TIME_SPEC> [MESSAGE]...\n"),
            std::string::npos)
      << alarm;
  const std::string signoff = error_of({"zell", "live", "signoff", "--help"}).render();
  EXPECT_NE(signoff.find("  -m, --message <MESSAGE>  Optional final commune message bundled with "
                         "signoff\n"),
            std::string::npos)
      << signoff;
  const std::string poll = error_of({"zell", "poll", "--help"}).render();
  EXPECT_NE(poll.find("  [MODE]  [default: listen]\n"), std::string::npos) << poll;
  // The first mention of each option is compared, so --setup has to be described ahead of --once.
  EXPECT_LT(poll.find("--setup"), poll.find("--once"));
}

TEST(CliHelp, VersionIsTheNameAndVersion) {
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    const ParseError error = error_of({"zell", flag});
    EXPECT_EQ(error.kind(), ErrorKind::display_version);
    // The version is spelled out here, so this text has to change along with the tool's version.
    EXPECT_EQ(error.render(), "zell 1.11.15\n");
    EXPECT_FALSE(error.use_stderr());
    EXPECT_EQ(error.exit_code(), 0);
  }
}

// The parser's layout on a tree the tool's grammar does not have: an option with a short name
// alone, and a command without an about line.
TEST(ParserHelp, AShortNameAloneAndNoAboutLine) {
  const Command root =
      Command("tool").args({Arg::flag("loud", "").short_name('l').help("Be loud")});
  const Command* const path[] = {&root};
  EXPECT_EQ(zell::parser::render_help(path, "tool"),
            "Usage: tool [OPTIONS]\n"
            "\n"
            "Options:\n"
            "  -l          Be loud\n"
            "  -h, --help  Print help\n");
}

// Matching on such a tree: short flags given in one word, and the checks of a command that come
// after its subcommand matched (a required option of its own), told with its own usage.
TEST(ParserMatching, ShortFlagsInOneWordAndAParentsChecksAfterItsSubcommand) {
  const Command root = Command("tool")
                           .args({Arg::flag("loud", "loud").short_name('l'),
                                  Arg::flag("quick", "quick").short_name('q'),
                                  Arg::option("name", "name", "NAME").required()})
                           .subcommand(Command("run"));
  const std::vector<std::string> flags = {"tool", "-lq", "--name", "x"};
  const auto matched = zell::parser::get_matches(root, flags);
  ASSERT_TRUE(matched) << matched.error().render();
  EXPECT_TRUE(matched->contains("loud"));
  EXPECT_TRUE(matched->contains("quick"));

  const std::vector<std::string> no_name = {"tool", "run"};
  const auto refused = zell::parser::get_matches(root, no_name);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().render(),
            "error: the following required arguments were not provided:\n"
            "  --name <NAME>\n"
            "\n"
            "Usage: tool [OPTIONS] [COMMAND]\n"
            "\n"
            "For more information, try '--help'.\n");
}

// A command that needs a subcommand and got options alone names the ones it shows; given nothing
// at all (its defaults are not given), it answers with its help.
TEST(ParserMatching, AMissingSubcommandIsToldWithTheVisibleOnes) {
  const Command root = Command("tool")
                           .args({Arg::flag("loud", "loud")})
                           .subcommand(Command("run"))
                           .subcommand(Command("secret").hidden())
                           .subcommand(Command("stop"))
                           .subcommand_required()
                           .arg_required_else_help();
  const std::vector<std::string> argv = {"tool", "--loud"};
  const auto refused = zell::parser::get_matches(root, argv);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "'tool' requires a subcommand but one was not provided\n"
            "  [subcommands: run, stop, help]");
  const std::vector<std::string> nothing = {"tool"};
  const auto helped = zell::parser::get_matches(root, nothing);
  ASSERT_FALSE(helped);
  EXPECT_EQ(helped.error().kind(), zell::parser::ErrorKind::display_help);
}

// An error that was never laid out against a command has no usage line.
TEST(ParserMatching, AnErrorWithoutUsageRendersWithoutIt) {
  EXPECT_EQ(zell::parser::ParseError(zell::parser::ErrorKind::invalid_value, "bad").render(),
            "error: bad\n\nFor more information, try '--help'.\n");
}

TEST(CliErrors, RenderTheMessageTheUsageOfTheCommandAndAHint) {
  // Only the last component of the program path reaches the usage line, as "zell.exe", and
  // backslashes separate components on every platform.
  const ParseError error = error_of({"C:\\tools\\zell.exe", "live", "bogus"});
  EXPECT_EQ(error.kind(), ErrorKind::invalid_subcommand);
  EXPECT_TRUE(error.use_stderr());
  EXPECT_EQ(error.exit_code(), 2);
  // The usage is that of the deepest command recognized, "live", not the root's.
  EXPECT_EQ(error.render(),
            "error: unrecognized subcommand 'bogus'\n"
            "\n"
            "Usage: zell.exe live <COMMAND>\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(debug_string(error),
            R"(ParseError { kind: InvalidSubcommand, message: "unrecognized subcommand 'bogus'" })");
}

TEST(CliErrors, MessagesNameTheArgument) {
  struct Expectation {
    std::vector<std::string> argv;
    std::string message;
  };
  const Expectation cases[] = {
      {{"zell", "_psyche-wrapper", "a", "1"},
       "the following required arguments were not provided:\n  <GEN>\n  <SESSION_NAME>"},
      {{"zell", "poll", "a", "--timeout", "x"},
       "invalid value 'x' for '--timeout <TIMEOUT>': invalid digit found in string"},
      {{"zell", "poll", "a", "--timeout", ""},
       "invalid value '' for '--timeout <TIMEOUT>': cannot parse integer from empty string"},
      {{"zell", "poll", "a", "--timeout", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--timeout <TIMEOUT>': number too large to fit "
       "in target type"},
      {{"zell", "poll", "a", "--timeout"},
       "a value is required for '--timeout <TIMEOUT>' but none was supplied"},
      {{"zell", "_psyche-wrapper", "a", "1", "--", "-99999999999999999999", "s"},
       "invalid value '-99999999999999999999' for '<GEN>': number too small to fit in target "
       "type"},
      {{"zell", "_psyche-wrapper", "a", "1", "4294967296", "s"},
       "invalid value '4294967296' for '<GEN>': 4294967296 is not in 0..=4294967295"},
      {{"zell", "list", "--offline", "--all"},
       "the argument '--offline' cannot be used with '--all'"},
      {{"zell", "doctor", "--fix", "--fix"}, "the argument '--fix' cannot be used multiple times"},
      {{"zell", "whoami", "x\xff"}, "unexpected argument 'x\xEF\xBF\xBD' found"},
      {{"zell", "live", "signoff", "a", "-q"}, "unexpected argument '-q' found"},
      // A short name is one ASCII letter: past the dash, a byte that is not one is shown with
      // the rest of the word.
      {{"zell", "whoami", "-\x80x"}, "unexpected argument '-\xEF\xBF\xBDx' found"},
      {{"zell", "help", "bogus"}, "unrecognized subcommand 'bogus'"},
      {{"zell", "--help=yes"}, "unexpected value 'yes' for '--help' found; no more were expected"},
      {{"zell", "poll", "a", "--timeout", "\xff"}, "invalid UTF-8 was detected"},
  };
  for (const Expectation& expectation : cases) {
    EXPECT_EQ(error_of(expectation.argv).message(), expectation.message)
        << "argv ending in " << expectation.argv.back();
  }
}

TEST(CliErrors, ExtractionErrorsRenderAgainstTheRoot) {
  ParseError error(ErrorKind::missing_subcommand, "a subcommand is required but one was not provided");
  // An error built by hand knows no command, so format has to supply the root command and program
  // name before render can show a usage line.
  error.format(Cli::build_command(), "zell");
  EXPECT_EQ(error.render(),
            "error: a subcommand is required but one was not provided\n\nUsage: zell [COMMAND]\n\n"
            "For more information, try '--help'.\n");
}

}  // namespace
