// The tool's command line, case by case: each command line gives a parsed value (in its debug
// rendering) or an error of a given kind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace {

using zell::cli::Cli;

// One row of the table, which becomes one test. The struct has no printer of its own, so the
// failure message spells out the command line through joined().
struct Case {
  // An empty list and a list with one empty string are different command lines: {} asks for
  // nothing and shows the help, while {""} names a subcommand with no letters and gives
  // InvalidSubcommand.
  std::vector<std::string> args;  // after the program name
  // The "!" keeps the two kinds of result apart, because a rendering starts with the command's
  // name. The text is compared whole, so field order, spaces and quotes all count.
  std::string expected;           // the debug rendering of the command, or "!" and an error kind
};

// Folds each way a parse can end into one string, so that a row needs a single comparison: an
// error gives "!" and its kind, a parse without a command gives "no command", and the rest give
// the command's rendering.
std::string outcome(const std::vector<std::string>& args) {
  // The parser is given the program name first, as main would get it. Rows leave it out, so
  // {"setup", "a"} is parsed as zell, setup, a.
  std::vector<std::string> argv{"zell"};
  // The arguments go in byte for byte. The rows with an empty argument or with broken UTF-8 such
  // as "\xff" depend on this.
  argv.insert(argv.end(), args.begin(), args.end());
  const auto parsed = Cli::parse_args(argv);
  // Only the kind is compared, so the wording of a message can change without touching the table.
  // Requests for help and version also arrive here as errors, which is why `--help` is expected as
  // "!DisplayHelp" and not as a value.
  if (!parsed) return "!" + std::string(zell::cli::kind_name(parsed.error().kind()));
  // Must come before the dereference below. No row expects this text, so a parse that succeeds
  // without a command fails its row with a readable result. The bare `zell` does not end here: it
  // is expected to be the DisplayHelp error.
  if (!parsed->command) return "no command";
  // The rendering shows fields the command line did not mention, so a row pins the defaults too.
  // For instance {"setup", "a"} must give mode "listen", and {"doctor"} must give fix: false.
  return debug_string(*parsed->command);
}

// Writes the command line for a failure message with each argument in brackets, so that spaces and
// empty arguments can be seen: {"live", "signoff", "a1", "--message=bye bye"} gives zell [live]
// [signoff] [a1] [--message=bye bye].
std::string joined(const std::vector<std::string>& args) {
  std::string text = "zell";
  // An empty argument shows as [], which tells {""} from {}. Nothing is escaped, so the rows with
  // invalid UTF-8 put their raw bytes into the message.
  for (const std::string& arg : args) text += " [" + arg + "]";
  return text;
}

// What `poll a` gives with no options, and so the list of Poll's defaults: mode "listen", a
// timeout of 500, flags off and the optional values None. The other Poll rows write their
// rendering out in full, so a new field or a changed default has to be updated there as well as
// here.
constexpr const char* kPollA =
    R"(Poll { id: "a", mode: "listen", setup: false, live: false, psyche: false, timeout: 500, session_id: None, pulse_interval: None, parent: None, once: false })";

// The number rows sit on the edges of each type. A timeout takes 18446744073709551615 and refuses
// one more as InvalidValue. The wrapper's gen has two limits: 4294967296, or -1 after "--", is a
// number out of range and gives ValueValidation, while 9223372036854775808 does not fit a signed
// 64-bit integer and gives InvalidValue. In `new-alarm`, options count until the first message
// word. After "hi", even "--message-file" and "--" are message text, but "-x" in the first word's
// place is an UnexpectedArgument unless "--" comes before it.
const Case kCases[] = {
    // The root: help, version, command names and aliases.
    {{}, "!DisplayHelp"},
    {{"--help"}, "!DisplayHelp"},
    {{"-h"}, "!DisplayHelp"},
    {{"help"}, "!DisplayHelp"},
    {{"help", "live", "start"}, "!DisplayHelp"},
    {{"live", "help", "start"}, "!DisplayHelp"},
    {{"help", "bogus"}, "!InvalidSubcommand"},
    {{"--version"}, "!DisplayVersion"},
    {{"-V"}, "!DisplayVersion"},
    {{"--version=1"}, "!TooManyValues"},
    {{"poll", "a", "--version"}, "!UnexpectedArgument"},
    {{"poll", "a", "-V"}, "!UnexpectedArgument"},
    {{"Setup", "a"}, "!InvalidSubcommand"},
    {{"pol", "a"}, "!InvalidSubcommand"},
    {{"setup-x"}, "!InvalidSubcommand"},
    {{""}, "!InvalidSubcommand"},
    {{"--bogus"}, "!UnexpectedArgument"},
    {{"gsd-setup"}, "GsdSetup"},
    {{"whoami"}, "Whoami"},
    {{"whoami", "extra"}, "!UnexpectedArgument"},
    {{"hook-idle", "x"}, "!UnexpectedArgument"},
    {{"hook-check"}, "HookCheck"},
    {{"hook-check", "x"}, "!UnexpectedArgument"},
    {{"session-resume", "x"}, "!UnexpectedArgument"},
    {{"plugin-session-start", "x"}, "!UnexpectedArgument"},
    {{"hook-subagent-start"}, "HookSubagentStart"},
    {{"hook-subagent-stop"}, "HookSubagentStop"},
    {{"hook-prompt"}, "HookPrompt"},
    {{"session-resume"}, "SessionResume"},
    {{"plugin-session-start"}, "PluginSessionStart"},

    // Messaging commands.
    {{"setup", "a"}, R"(Setup { id: "a", mode: "listen" })"},
    {{"setup", "a", "relay"}, R"(Setup { id: "a", mode: "relay" })"},
    {{"setup"}, "!MissingRequiredArgument"},
    {{"setup", "a", "b", "c"}, "!UnexpectedArgument"},
    {{"setup", "-", "--", "-x"}, R"(Setup { id: "-", mode: "-x" })"},
    {{"poll", "a"}, kPollA},
    {{"poll", "a", "listen", "--once", "--pulse-interval", "10"},
     R"(Poll { id: "a", mode: "listen", setup: false, live: false, psyche: false, timeout: 500, session_id: None, pulse_interval: Some(10), parent: None, once: true })"},
    {{"poll", "--once", "--pulse-interval", "10", "a", "--psyche"},
     R"(Poll { id: "a", mode: "listen", setup: false, live: false, psyche: true, timeout: 500, session_id: None, pulse_interval: Some(10), parent: None, once: true })"},
    {{"poll", "a", "--setup", "--live", "--timeout=5", "--session-id", "", "--parent", "p1"},
     R"(Poll { id: "a", mode: "listen", setup: true, live: true, psyche: false, timeout: 5, session_id: Some(""), pulse_interval: None, parent: Some("p1"), once: false })"},
    {{"poll", "a", "--timeout", "0"},
     R"(Poll { id: "a", mode: "listen", setup: false, live: false, psyche: false, timeout: 0, session_id: None, pulse_interval: None, parent: None, once: false })"},
    {{"poll", "a", "--timeout", "+5"},
     R"(Poll { id: "a", mode: "listen", setup: false, live: false, psyche: false, timeout: 5, session_id: None, pulse_interval: None, parent: None, once: false })"},
    {{"poll", "a", "--timeout", "18446744073709551615"},
     R"(Poll { id: "a", mode: "listen", setup: false, live: false, psyche: false, timeout: 18446744073709551615, session_id: None, pulse_interval: None, parent: None, once: false })"},
    {{"poll", "a", "--timeout", "18446744073709551616"}, "!InvalidValue"},
    {{"poll", "a", "--timeout", "-1"}, "!InvalidValue"},
    {{"poll", "a", "--timeout=-1"}, "!InvalidValue"},
    {{"poll", "a", "--timeout", "1.5"}, "!InvalidValue"},
    {{"poll", "a", "--timeout", ""}, "!InvalidValue"},
    {{"poll", "a", "--timeout", "+"}, "!InvalidValue"},
    {{"poll", "a", "--timeout", " 1"}, "!InvalidValue"},
    {{"poll", "a", "--timeout", "0x10"}, "!InvalidValue"},
    {{"poll", "a", "--pulse-interval", "-5"}, "!InvalidValue"},
    {{"poll", "a", "--parent"}, "!InvalidValue"},
    {{"poll", "a", "--parent", "--once"}, "!InvalidValue"},
    {{"poll", "a", "--once", "--once"}, "!ArgumentUsedMultipleTimes"},
    {{"poll", "a", "--timeout", "1", "--timeout=2"}, "!ArgumentUsedMultipleTimes"},
    {{"poll", "a", "--once=yes"}, "!TooManyValues"},
    {{"poll"}, "!MissingRequiredArgument"},
    {{"send", "bob"}, R"(Send { target: "bob", from: None, reply_to: None, deferred: false })"},
    {{"deliver", "bob"}, R"(Send { target: "bob", from: None, reply_to: None, deferred: false })"},
    {{"send", "bob", "alice", "--reply-to", "carol", "--deferred"},
     R"(Send { target: "bob", from: Some("alice"), reply_to: Some("carol"), deferred: true })"},
    {{"ring", "bob", "alice"}, R"(Ring { target: "bob", from: Some("alice") })"},
    {{"ask", "bob"}, R"(Ring { target: "bob", from: None })"},
    {{"ring", "bob", "--deferred"}, "!UnexpectedArgument"},
    {{"ring"}, "!MissingRequiredArgument"},
    {{"list"}, "List { all: false, offline: false, here: false, verbose: false }"},
    {{"list", "--all", "--offline"}, "!ArgumentConflict"},
    {{"list", "--offline", "--all"}, "!ArgumentConflict"},
    {{"list", "--offline", "--here", "--verbose"},
     "List { all: false, offline: true, here: true, verbose: true }"},
    {{"list", "--all", "--all"}, "!ArgumentUsedMultipleTimes"},
    {{"stop"}, "Stop { id: None, all: false }"},
    {{"stop", "x", "--all"}, R"(Stop { id: Some("x"), all: true })"},
    {{"stop", "--offline"}, "!UnexpectedArgument"},
    {{"cleanup-session"}, "CleanupSession { session_id: None }"},
    {{"cleanup-session", "s1"}, R"(CleanupSession { session_id: Some("s1") })"},
    {{"reply", "s"}, R"(Reply { sender: "s", my_id: None })"},
    {{"reply"}, "!MissingRequiredArgument"},

    // Hook, wrapper and maintenance commands.
    {{"_psyche-wrapper", "brask", "480", "30", "brask-session"},
     R"(PsycheWrapper { self_id: "brask", period: 480, gen: 30, session_name: "brask-session", pulse_psyche: "0" })"},
    {{"_psyche-wrapper", "brask", "480", "30", "brask-session", "1"},
     R"(PsycheWrapper { self_id: "brask", period: 480, gen: 30, session_name: "brask-session", pulse_psyche: "1" })"},
    {{"_psyche-wrapper", "brask", "480", "30", "brask-session", "yes"},
     R"(PsycheWrapper { self_id: "brask", period: 480, gen: 30, session_name: "brask-session", pulse_psyche: "yes" })"},
    {{"_psyche-wrapper", "a", "1", "2", "s"},
     R"(PsycheWrapper { self_id: "a", period: 1, gen: 2, session_name: "s", pulse_psyche: "0" })"},
    {{"_psyche-wrapper", "brask", "480", "30"}, "!MissingRequiredArgument"},
    {{"_psyche-wrapper", "brask", "480", "30", "s", "1", "extra"}, "!UnexpectedArgument"},
    {{"_psyche-wrapper", "a", "1", "4294967295", "s"},
     R"(PsycheWrapper { self_id: "a", period: 1, gen: 4294967295, session_name: "s", pulse_psyche: "0" })"},
    {{"_psyche-wrapper", "a", "1", "+7", "s"},
     R"(PsycheWrapper { self_id: "a", period: 1, gen: 7, session_name: "s", pulse_psyche: "0" })"},
    {{"_psyche-wrapper", "a", "1", "4294967296", "s"}, "!ValueValidation"},
    {{"_psyche-wrapper", "a", "1", "--", "-0", "s"},
     R"(PsycheWrapper { self_id: "a", period: 1, gen: 0, session_name: "s", pulse_psyche: "0" })"},
    {{"_psyche-wrapper", "a", "1", "--", "-1", "s"}, "!ValueValidation"},
    {{"_psyche-wrapper", "a", "1", "-1", "s"}, "!UnexpectedArgument"},
    {{"_psyche-wrapper", "a", "1", "9223372036854775808", "s"}, "!InvalidValue"},
    {{"_psyche-wrapper", "a", "1", "--", "-9223372036854775808", "s"}, "!ValueValidation"},
    {{"_psyche-wrapper", "a", "1", "x", "s"}, "!InvalidValue"},
    {{"_psyche-wrapper", "a", "18446744073709551615", "0", "s"},
     R"(PsycheWrapper { self_id: "a", period: 18446744073709551615, gen: 0, session_name: "s", pulse_psyche: "0" })"},
    {{"_psyche-wrapper", "a", "18446744073709551616", "0", "s"}, "!InvalidValue"},
    {{"_psyche-wrapper", "a", "x", "0", "s"}, "!InvalidValue"},
    {{"new-alarm", "me", "10m"},
     R"(NewAlarm { self_id: "me", time_spec: "10m", message_file: None, message: [] })"},
    {{"new-alarm", "me", "10m", "hello", "world"},
     R"(NewAlarm { self_id: "me", time_spec: "10m", message_file: None, message: ["hello", "world"] })"},
    {{"new-alarm", "me", "--message-file", "body.txt", "10m", "hi"},
     R"(NewAlarm { self_id: "me", time_spec: "10m", message_file: Some("body.txt"), message: ["hi"] })"},
    {{"new-alarm", "--message-file=body.txt", "me", "10m"},
     R"(NewAlarm { self_id: "me", time_spec: "10m", message_file: Some("body.txt"), message: [] })"},
    {{"new-alarm", "me", "10m", "hi", "--message-file", "body.txt"},
     R"(NewAlarm { self_id: "me", time_spec: "10m", message_file: None, message: ["hi", "--message-file", "body.txt"] })"},
    {{"new-alarm", "me", "10m", "hi", "-x", "--help", "--", ""},
     R"(NewAlarm { self_id: "me", time_spec: "10m", message_file: None, message: ["hi", "-x", "--help", "--", ""] })"},
    {{"new-alarm", "me", "10m", "--", "-x"},
     R"(NewAlarm { self_id: "me", time_spec: "10m", message_file: None, message: ["-x"] })"},
    {{"new-alarm", "me", "10m", "-x"}, "!UnexpectedArgument"},
    {{"new-alarm", "me", "10m", "--message-file", ""}, "!InvalidValue"},
    {{"new-alarm", "me", "10m", "--message-file="}, "!InvalidValue"},
    {{"new-alarm", "me"}, "!MissingRequiredArgument"},
    {{"signoff", "a1"}, R"(Signoff { id: "a1", has_psyche: None })"},
    {{"stash", "a1", "yes"}, R"(Stash { id: "a1", has_psyche: Some("yes") })"},
    {{"signoff"}, "!MissingRequiredArgument"},
    {{"stash"}, "!MissingRequiredArgument"},
    {{"version-remind", "1.10.9"}, R"(VersionRemind { old: "1.10.9" })"},
    {{"version-remind"}, "!MissingRequiredArgument"},
    {{"reboot"}, "Reboot { id: None }"},
    {{"list-working"}, "ListWorking { self_id: None }"},
    {{"list-working", "me"}, R"(ListWorking { self_id: Some("me") })"},
    {{"doctor"}, "Doctor { fix: false }"},
    {{"doctor", "--fix"}, "Doctor { fix: true }"},
    {{"doctor", "--fix", "--fix"}, "!ArgumentUsedMultipleTimes"},
    {{"_echo-commune", "u1", "a1", "p1"},
     R"(EchoCommune { force: false, forward_to_self: false, session_uuid: "u1", self_id: "a1", psyche_id: "p1" })"},
    {{"_echo-commune", "--force", "u1", "a1", "p1", "--forward-to-self"},
     R"(EchoCommune { force: true, forward_to_self: true, session_uuid: "u1", self_id: "a1", psyche_id: "p1" })"},
    {{"_echo-commune", "u1", "a1"}, "!MissingRequiredArgument"},
    {{"_spine-wrapper", "s1", "t1"}, R"(SpineWrapper { spine_id: "s1", touch_id: "t1" })"},
    {{"_touch-wrapper", "s1", "t1"}, R"(TouchWrapper { spine_id: "s1", touch_id: "t1" })"},
    {{"_touch-wrapper", "s1"}, "!MissingRequiredArgument"},

    // Live subcommands.
    {{"live"}, "!DisplayHelp"},
    {{"live", "--"}, "!DisplayHelp"},
    {{"live", "bogus"}, "!InvalidSubcommand"},
    {{"live", "start", "abc"}, R"(Live { command: Start { id: "abc", period: None, pulse_psyche: false } })"},
    {{"live", "start", "abc", "--period", "30", "--pulse-psyche"},
     R"(Live { command: Start { id: "abc", period: Some(30), pulse_psyche: true } })"},
    {{"live", "start", "--pulse-psyche", "--period", "30", "abc"},
     R"(Live { command: Start { id: "abc", period: Some(30), pulse_psyche: true } })"},
    {{"live", "start"}, "!MissingRequiredArgument"},
    {{"live", "start", "a", "b"}, "!UnexpectedArgument"},
    {{"live", "start", "a", "--period", "+7"},
     R"(Live { command: Start { id: "a", period: Some(7), pulse_psyche: false } })"},
    {{"live", "start", "a", "--period", "18446744073709551615"},
     R"(Live { command: Start { id: "a", period: Some(18446744073709551615), pulse_psyche: false } })"},
    {{"live", "start", "a", "--period", "18446744073709551616"}, "!InvalidValue"},
    {{"live", "start", "a", "--period", "x"}, "!InvalidValue"},
    {{"live", "start", "a", "--period", "-5"}, "!InvalidValue"},
    {{"live", "stop"}, "Live { command: Stop { id: None, all: false } }"},
    {{"live", "stop", "--all"}, "Live { command: Stop { id: None, all: true } }"},
    {{"live", "stop", "x", "--all"}, R"(Live { command: Stop { id: Some("x"), all: true } })"},
    {{"live", "list", "--all", "--offline"}, "!ArgumentConflict"},
    {{"live", "list", "--offline", "--here", "--verbose"},
     "Live { command: List { all: false, offline: true, here: true, verbose: true } }"},
    {{"live", "list", "--all", "--all"}, "!ArgumentUsedMultipleTimes"},
    {{"live", "commune"}, "Live { command: Commune { self_id: None } }"},
    {{"live", "pulse-wait", "0"}, "Live { command: PulseWait { seconds: 0 } }"},
    {{"live", "pulse-wait"}, "!MissingRequiredArgument"},
    {{"live", "list-psyches"}, "Live { command: ListPsyches }"},
    {{"live", "list-psyches", "extra"}, "!UnexpectedArgument"},
    {{"live", "psyche-download", "me"}, R"(Live { command: PsycheDownload { self_id: Some("me") } })"},
    {{"live", "clear-psyche"}, "Live { command: ClearPsyche { self_id: None } }"},
    {{"live", "suppress-drift", "me", "proj"},
     R"(Live { command: SuppressDrift { self_id: "me", project: "proj" } })"},
    {{"live", "suppress-drift", "me"}, "!MissingRequiredArgument"},
    {{"live", "revive", "r", "--period", "5"},
     R"(Live { command: Revive { id: "r", period: Some(5), pulse_psyche: false } })"},
    {{"live", "revive"}, "!MissingRequiredArgument"},
    {{"live", "boot-spine", "b"}, R"(Live { command: BootSpine { id: "b" } })"},
    {{"live", "boot-spine"}, "!MissingRequiredArgument"},
    {{"live", "signoff", "a1", "yes", "-m", "bye"},
     R"(Live { command: Signoff { id: "a1", has_psyche: Some("yes"), message: Some("bye") } })"},
    {{"live", "signoff", "a1", "-mbye"},
     R"(Live { command: Signoff { id: "a1", has_psyche: None, message: Some("bye") } })"},
    // A short option's value after "=": the "=" only separates, as after a long name.
    {{"live", "signoff", "a1", "-m=bye"},
     R"(Live { command: Signoff { id: "a1", has_psyche: None, message: Some("bye") } })"},
    {{"live", "signoff", "a1", "-m==bye"},
     R"(Live { command: Signoff { id: "a1", has_psyche: None, message: Some("=bye") } })"},
    {{"live", "signoff", "a1", "--message=bye bye"},
     R"(Live { command: Signoff { id: "a1", has_psyche: None, message: Some("bye bye") } })"},
    {{"live", "signoff", "a1"}, R"(Live { command: Signoff { id: "a1", has_psyche: None, message: None } })"},
    {{"live", "signoff", "a1", "-m"}, "!InvalidValue"},
    {{"live", "signoff", "a1", "-m", "x", "--message", "y"}, "!ArgumentUsedMultipleTimes"},
    {{"live", "signoff"}, "!MissingRequiredArgument"},
    {{"live", "amend-signoff", "a1"}, R"(Live { command: AmendSignoff { self_id: "a1", message: [] } })"},
    {{"live", "amend-signoff", "a1", "first", "-x", "--y"},
     R"(Live { command: AmendSignoff { self_id: "a1", message: ["first", "-x", "--y"] } })"},
    {{"live", "amend-signoff", "a1", "--help"}, "!DisplayHelp"},
    {{"live", "amend-signoff"}, "!MissingRequiredArgument"},
    {{"live", "fork", "old", "new"},
     R"(Live { command: Fork { src: "old", new_id: "new", period: None, pulse_psyche: false } })"},
    {{"live", "fork", "old"}, "!MissingRequiredArgument"},
    {{"live", "pick-spec"}, "Live { command: PickSpec { resolve: None } }"},
    {{"live", "pick-spec", "--resolve", "Bob"}, R"(Live { command: PickSpec { resolve: Some("Bob") } })"},
    {{"live", "start", "a", "--version"}, "!UnexpectedArgument"},

    // Text must be valid UTF-8; quotes and control characters are escaped in the rendering.
    {{"setup", "\xff"}, "!InvalidUtf8"},
    {{"setup", "a\xc3"}, "!InvalidUtf8"},
    {{"setup", "\xed\xa0\x80"}, "!InvalidUtf8"},
    {{"poll", "a", "--timeout", "\xff"}, "!InvalidUtf8"},
    {{"setup", "caf\xc3\xa9", "say \"hi\"\n\\"}, "Setup { id: \"caf\xc3\xa9\", mode: \"say \\\"hi\\\"\\n\\\\\" }"},
};

// Holds no state: it only carries the row to the test body. The form check's test also has a
// Grammar and a Case, and the unnamed namespaces keep the two pairs apart if both files are linked
// into one program.
class Grammar : public ::testing::TestWithParam<Case> {};

// Runs once for each row. Rows share nothing but the constant table, so they can run in any order
// or alone, and one failing row does not hide the others.
TEST_P(Grammar, ParsesToTheExpectedValueOrErrorKind) {
  // The streamed text is built only when the comparison fails. It is needed because the test's
  // name holds just the row's number, and the two compared strings do not show which arguments led
  // to them.
  EXPECT_EQ(outcome(GetParam().args), GetParam().expected) << joined(GetParam().args);
}

// No name generator is given, so the tests are numbered from 0 in table order, and a row inserted
// in the middle renumbers those after it. The arguments could not serve as names as they stand: a
// test name must be unique and cannot hold dashes or spaces. ValuesIn takes its rows from the
// array, so a row added to the table becomes a test with no other change.
INSTANTIATE_TEST_SUITE_P(CommandLines, Grammar, ::testing::ValuesIn(kCases));

// A path is any bytes on POSIX; on Windows it is made wide from its text, so bytes that are no
// UTF-8 are refused there, with the parser's own message.
TEST(GrammarPaths, BytesThatAreNoTextAreAPathOnPosixAlone) {
  const std::vector<std::string> args = {"new-alarm", "me", "5m", "--message-file", "a\xff"};
#ifdef _WIN32
  std::vector<std::string> argv{"zell"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto parsed = Cli::parse_args(argv);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "invalid UTF-8 was detected");
  EXPECT_EQ(zell::cli::kind_name(parsed.error().kind()), "InvalidUtf8");
#else
  EXPECT_EQ(outcome(args),
            R"(NewAlarm { self_id: "me", time_spec: "5m", message_file: Some("a\xff"), message: [] })");
#endif
}

}  // namespace
