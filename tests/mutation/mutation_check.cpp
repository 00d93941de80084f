// Runs a suite executable that was built against a faulty tool and checks that the fault is caught
// exactly where it should be:
//   - the suite ends with 101;
//   - the scenarios that fail are exactly the expected ones, each with a message that contains
//     its expected text;
//   - every other scenario passes, and the ignored ones stay ignored;
//   - the run leaves nothing behind in the temporary directory it was given, nor in the working
//     directory it was started in (an empty one of its own).
// A fault no scenario can catch (the contract does not cover the behaviour) is caught by the tool's
// own tests instead: each GoogleTest program named with --tests, built against the faulty tool, is
// run with its JSON report, and the cases that fail must be exactly the --expect-test ones, each
// with a failure message that contains its text; the suite must then pass as a whole unless
// scenarios are expected too.
//
// On success it prints one line per catching scenario or test case: the fault, the scenario or
// case and the first line of its message (for a test case, the lines of its failure message that
// hold the expected text).
//
// A fault that the suite is known not to catch on this platform is given with --survives and the
// reason instead: then the suite must pass as a whole, so that closing the gap shows up here.
//
// Each --listed <scenario> must be among the suite's scenarios (those a peer build brings, say);
// with --listed and nothing expected to fail, the suite must pass as a whole.
//
// Each --env <name>=<value> is set in the environment of every program it runs (a stand-in for
// the tool reads its misbehaviour from one).
//
// With --log-lacks <text> (one or more) the suite's run writes a --logfile as well, which must
// hold exactly the report of standard output and none of the texts: what the tool writes cannot
// reach the report.
//
// With --run-error <text> the run must also fail as a whole (besides its scenarios): the json
// end of the suite gives a reason that holds the text, and the suite ends with 101.
//
// With --export-switches every program runs with the contract's switches and the session
// variable set to "1" in its environment, as a caller's shell may have them: the verdict must not
// change.
//
// With --golden <file> the message of each scenario that caught the fault, whole (without what
// the suite adds of the runs and the sandbox), must be the file's block "== <fault> <scenario>",
// word for word, once the machine's paths and the random parts of temporary names are replaced
// by placeholders: a drift in any word a failing scenario writes fails here. With
// ZELL_GOLDEN_UPDATE=1 in the environment the block is written anew instead (under a lock of
// the file, so a parallel `ctest -L mutation` may do it; read the diff before committing it).
//
// Usage: mutation_check --suite <path> --fault <name> [--expect <scenario>=<text>]...
//                       [--tests <program>=<path> --expect-test <program>:<case>=<text>...]
//                       [--export-switches] [--env <name>=<value>]... [--log-lacks <text>]...
//                       [--golden <file>] [--run-error <text>]
//        mutation_check --suite <path> --fault <name> --survives <reason> [--export-switches]
//        mutation_check --suite <path> --fault <name> --listed <scenario>... [--env ...]
// (a backslash followed by "n" in <text> stands for a line end)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <regex>

#include "handoff/contract.h"
#include "runner/process.h"
#include "runner/temp_dir.h"
#include "text/path.h"
#include "../unit/test_files.h"

namespace {

namespace fs = std::filesystem;
namespace text = zell::text;

struct Arguments {
  fs::path suite;
  std::string fault;
  std::map<std::string, std::string> expected;  // scenario -> text its message must contain
  std::string survives_because;                 // a known gap of the suite
  std::map<std::string, fs::path> test_programs;  // name -> GoogleTest program of the faulty tool
  // program -> case -> text its failure message must contain
  std::map<std::string, std::map<std::string, std::string>> expected_tests;
  bool export_switches = false;
  std::vector<std::pair<std::string, std::string>> env;  // set for every program run
  std::vector<std::string> log_lacks;  // texts the suite's --logfile must not hold
  std::string run_error;               // a piece of the reason the run fails as a whole
  fs::path golden;                     // the golden list of the catching scenarios' messages
  std::vector<std::string> listed;     // scenarios that must be in the suite
};

struct Outcome {
  std::string event;    // ok, failed or ignored
  std::string message;  // of a failed scenario
};

constexpr int kSuiteFailedExitCode = 101;

// A backslash followed by "n" in an expected text stands for a line end.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first line of a failure's message: the report puts a blank line and the location line
// ("thread 'NAME' panicked at FILE:LINE:COLUMN:") before it.
std::string first_line(const std::string& text) {
  std::string_view rest = text;
  if (rest.substr(0, 1) == "\n") rest.remove_prefix(1);
  if (rest.substr(0, 8) == "thread '") rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
  return std::string(rest.substr(0, rest.find('\n')));
}

// The path that the option's value names (its bytes; WTF-8 where paths are wide).
bool path_option(const std::string& option, const std::string& value, fs::path& out,
                 std::string& error) {
  auto path = text::path_from_bytes(value);
  if (!path) {
    error = option + " takes a path, got: " + value;
    return false;
  }
  out = std::move(*path);
  return true;
}

// The <name> and <rest> of a value written <name>=<rest>, neither empty; none, with the error
// naming the option and its `form`, otherwise.
std::optional<std::pair<std::string, std::string>> name_and_rest(const std::string& option,
                                                                 const std::string& form,
                                                                 const std::string& value,
                                                                 std::string& error) {
  const auto eq = value.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
    error = option + " takes " + form + ", got: " + value;
    return std::nullopt;
  }
  return std::pair{value.substr(0, eq), value.substr(eq + 1)};
}

// --expect <scenario>=<text>
bool add_expected(const std::string& value, Arguments& out, std::string& error) {
  const auto pair = name_and_rest("--expect", "<scenario>=<text>", value, error);
  if (!pair) return false;
  if (!out.expected.emplace(pair->first, unescape(pair->second)).second) {
    error = "scenario expected twice: " + pair->first;
    return false;
  }
  return true;
}

// --tests <program>=<path>
bool add_test_program(const std::string& value, Arguments& out, std::string& error) {
  const auto pair = name_and_rest("--tests", "<program>=<path>", value, error);
  return pair && path_option("--tests", pair->second, out.test_programs[pair->first], error);
}

// --expect-test <program>:<case>=<text>
bool add_expected_test(const std::string& value, Arguments& out, std::string& error) {
  const auto colon = value.find(':');
  const auto eq = value.find('=', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || colon == 0 || eq == std::string::npos || eq == colon + 1 ||
      eq + 1 == value.size()) {
    error = "--expect-test takes <program>:<case>=<text>, got: " + value;
    return false;
  }
  auto& cases = out.expected_tests[value.substr(0, colon)];
  const std::string name = value.substr(colon + 1, eq - colon - 1);
  if (!cases.emplace(name, unescape(value.substr(eq + 1))).second) {
    error = "test case expected twice: " + name;
    return false;
  }
  return true;
}

// One option that takes a value.
bool parse_option(const std::string& word, const std::string& value, Arguments& out,
                  std::string& error) {
  if (word == "--suite") return path_option(word, value, out.suite, error);
  if (word == "--fault") {
    out.fault = value;
  } else if (word == "--survives") {
    out.survives_because = value;
  } else if (word == "--expect") {
    return add_expected(value, out, error);
  } else if (word == "--tests") {
    return add_test_program(value, out, error);
  } else if (word == "--expect-test") {
    return add_expected_test(value, out, error);
  } else if (word == "--golden") {
    return path_option(word, value, out.golden, error);
  } else if (word == "--log-lacks") {
    out.log_lacks.push_back(value);
  } else if (word == "--listed") {
    out.listed.push_back(value);
  } else if (word == "--run-error") {
    out.run_error = value;
  } else if (word == "--env") {
    const auto pair = name_and_rest("--env", "<name>=<value>", value, error);
    if (!pair) return false;
    out.env.push_back(*pair);
  } else {
    error = "unknown option " + word;
    return false;
  }
  return true;
}

// The options given make one whole check: each test program both given and expected to catch,
// and the fault either caught somewhere or a known gap.
bool check_complete(const Arguments& out, std::string& error) {
  for (const auto& [program, cases] : out.expected_tests) {
    if (out.test_programs.count(program) == 0) {
      error = "--expect-test names " + program + ", which no --tests gives";
      return false;
    }
  }
  for (const auto& [program, path] : out.test_programs) {
    if (out.expected_tests.count(program) == 0) {
      error = "--tests gives " + program + " but no --expect-test names it";
      return false;
    }
  }
  const bool caught =
      !out.expected.empty() || !out.expected_tests.empty() || !out.run_error.empty();
  const bool passes = !out.survives_because.empty() || (!caught && !out.listed.empty());
  if (out.suite.empty() || out.fault.empty() || caught == passes) {
    error = "--suite, --fault and either --expect or --expect-test (one or more), --survives, "
            "or --listed alone are required";
    return false;
  }
  return true;
}

bool parse_arguments(int argc, char** argv, Arguments& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--export-switches") {
      out.export_switches = true;
      continue;
    }
    if (i + 1 >= argc) {
      error = "option " + word + " needs a value";
      return false;
    }
    if (!parse_option(word, argv[++i], out, error)) return false;
  }
  return check_complete(out, error);
}

zell::runner::Expected<zell::runner::ProcessOutput> run_program(
    const Arguments& args, const fs::path& program, std::vector<std::string> program_args,
    const fs::path& tmp, const fs::path& cwd) {
  zell::runner::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(program_args);
  spec.working_directory = cwd;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    spec.env_overrides.emplace_back(name, text::path_bytes(tmp));
  }
  for (const auto& variable : args.env) spec.env_overrides.push_back(variable);
  if (args.export_switches) {
    for (const auto name : zell::contract::kCallerVars) {
      spec.env_overrides.emplace_back(std::string(name), std::string(zell::contract::kSwitchOn));
    }
  }
  return zell::runner::run(spec);
}

// The lines of `message` that hold `text` (from the line where it starts to the one where it
// ends), trimmed and joined with " / "; the whole first line when it is not found.
std::string lines_of(const std::string& message, const std::string& text) {
  const auto at = message.find(text);
  if (at == std::string::npos) return first_line(message);
  const auto begin = message.rfind('\n', at);
  const auto from = begin == std::string::npos ? 0 : begin + 1;
  auto to = message.find('\n', at + text.size() - (text.empty() || text.back() != '\n' ? 0 : 1));
  if (to == std::string::npos) to = message.size();
  std::string joined;
  std::istringstream lines(message.substr(from, to - from));
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const auto last = line.find_last_not_of(" \t\r");
    joined += (joined.empty() ? "" : " / ") + line.substr(first, last - first + 1);
  }
  return joined;
}

struct CaseResult {
  bool failed = false;
  std::string messages;  // every failure message of the case, one after the other
};

using Run = zell::runner::Expected<zell::runner::ProcessOutput>;

using Problem = std::function<void(std::string)>;

// The cases of a GoogleTest JSON report, by "<suite>.<case>"; none when it cannot be read.
std::optional<std::map<std::string, CaseResult>> read_test_report(const std::string& program,
                                                                  const fs::path& report,
                                                                  const Problem& problem) {
  std::ifstream in(report, std::ios::binary);
  const auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!in || doc.is_discarded() || !doc.is_object()) {
    problem(program + " wrote no readable JSON report at " + text::path_text(report));
    return std::nullopt;
  }
  std::map<std::string, CaseResult> results;
  for (const auto& suite : doc.value("testsuites", nlohmann::json::array())) {
    for (const auto& test : suite.value("testsuite", nlohmann::json::array())) {
      CaseResult result;
      for (const auto& f : test.value("failures", nlohmann::json::array())) {
        result.failed = true;
        result.messages += f.value("failure", "") + "\n";
      }
      results[suite.value("name", "") + "." + test.value("name", "")] = std::move(result);
    }
  }
  if (results.empty()) problem(program + " reported no test cases");
  return results;
}

// Each expected case failed with its text; returns the printed lines for them.
std::vector<std::string> check_expected_cases(const Arguments& args, const std::string& program,
                                              const std::map<std::string, CaseResult>& results,
                                              const Problem& problem) {
  std::vector<std::string> lines;
  for (const auto& [name, text] : args.expected_tests.at(program)) {
    const auto found = results.find(name);
    if (found == results.end()) {
      problem("expected test case " + program + " " + name + " does not exist");
    } else if (!found->second.failed) {
      problem(program + " " + name + " should have caught the fault but passed");
    } else if (found->second.messages.find(text) == std::string::npos) {
      problem(program + " " + name + " failed, but its messages do not contain \"" + text +
              "\"; they were: " + found->second.messages);
    } else {
      lines.push_back(args.fault + ": caught by " + program + " " + name + ": " +
                      lines_of(found->second.messages, text));
    }
  }
  return lines;
}

// No case that is not expected to catch the fault failed.
void check_other_cases_pass(const Arguments& args, const std::string& program,
                            const std::map<std::string, CaseResult>& results,
                            const Problem& problem) {
  const auto& expected = args.expected_tests.at(program);
  for (const auto& [name, result] : results) {
    if (result.failed && expected.count(name) == 0) {
      problem(program + " " + name + " should pass but failed: " + result.messages);
    }
  }
}

// Checks the run of one GoogleTest program of the faulty tool, which wrote its JSON report to
// `report`: exactly the expected cases fail, each with its text. Returns the printed lines for
// the caught cases.
std::vector<std::string> check_test_program(const Arguments& args, const std::string& program,
                                            const fs::path& path, const Run& run,
                                            const fs::path& report, const Problem& problem) {
  if (!run) {
    problem("cannot run " + program + " (" + text::path_text(path) + "): " + run.error().description);
    return {};
  }
  if (run->exit_code != 1) {
    problem(program + " exited with " + std::to_string(run->exit_code) +
            ", expected 1 (some cases failed)");
  }
  const auto results = read_test_report(program, report, problem);
  if (!results) return {};
  auto lines = check_expected_cases(args, program, *results, problem);
  check_other_cases_pass(args, program, *results, problem);
  return lines;
}

// The events of a JSON report (`--format json`), one object a line; anything else is a problem.
std::vector<nlohmann::json> json_events(const std::string& text,
                                        const std::function<void(std::string)>& problem) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line == "\r") continue;
    auto event = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded() || !event.is_object()) {
      problem("not a JSON event: " + line);
      continue;
    }
    events.push_back(std::move(event));
  }
  return events;
}

struct Listing {
  std::set<std::string> all;
  std::set<std::string> ignored;
};

// The scenarios of the suite's `--list --format json` output, and which of them are ignored.
Listing listed(const std::string& text, const std::function<void(std::string)>& problem) {
  Listing listing;
  for (const auto& event : json_events(text, problem)) {
    if (event.value("type", "") != "test" || event.value("event", "") != "discovered") continue;
    const std::string name = event.value("name", "");
    listing.all.insert(name);
    if (event.value("ignore", false)) listing.ignored.insert(name);
  }
  if (listing.all.empty()) problem("the suite lists no scenarios");
  return listing;
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    found.push_back(text::path_text(it->path().filename()));
  }
  if (ec) found.push_back("(cannot read " + text::path_text(dir) + ": " + ec.message() + ")");
  return found;
}

// Where the runs keep what they write: the temporary directory every program is given, the
// working directory each starts in, and beside them the test programs' JSON reports.
struct Workspace {
  zell::runner::TempDir own = zell::runner::TempDir::create("zell-mutation").value();
  fs::path tmp = own.path() / "tmp";
  fs::path cwd = own.path() / "cwd";

  Workspace() {
    fs::create_directory(tmp);
    fs::create_directory(cwd);
  }
  fs::path report_of(const std::string& program) const {
    return own.path() / (program + ".json");
  }
  fs::path log() const { return own.path() / "suite.log"; }
};

struct Runs {
  Run listing;                  // the suite's --list --format json
  Run suite;                    // the suite's run, --format json
  std::vector<Run> programs;    // each test program, in the order of args.test_programs
};

// Every run at once: the listing, the suite and each test program share nothing but the
// temporary directory, which is looked at once they have all ended. Under an emulator most of
// a run is waiting for its processes to start.
Runs run_all(const Arguments& args, const Workspace& work) {
  const auto start = [&](fs::path program, std::vector<std::string> program_args) {
    return std::async(std::launch::async, [&args, &work, program = std::move(program),
                                           program_args = std::move(program_args)]() mutable {
      return run_program(args, program, std::move(program_args), work.tmp, work.cwd);
    });
  };
  auto listing = start(args.suite, {"--list", "--format", "json"});
  std::vector<std::string> suite_args{"--format", "json"};
  if (!args.log_lacks.empty()) suite_args.insert(suite_args.end(), {"--logfile", text::path_bytes(work.log())});
  auto suite = start(args.suite, std::move(suite_args));
  std::vector<std::future<Run>> programs;
  for (const auto& [program, path] : args.test_programs) {
    programs.push_back(
        start(path, {"--gtest_output=json:" + text::path_bytes(work.report_of(program))}));
  }
  Runs runs{listing.get(), suite.get(), {}};
  for (auto& run : programs) runs.programs.push_back(run.get());
  return runs;
}

// The outcome of each scenario the suite's JSON report gives; a scenario reported twice is a
// problem.
std::map<std::string, Outcome> suite_outcomes(const std::string& report, const Problem& problem) {
  std::map<std::string, Outcome> outcomes;
  for (const auto& event : json_events(report, problem)) {
    if (event.value("type", "") != "test") continue;
    const std::string kind = event.value("event", "");
    // A start, and libtest's notice that a test runs long: neither is an outcome.
    if (kind == "started" || kind == "timeout") continue;
    const std::string name = event.value("name", "");
    if (!outcomes.emplace(name, Outcome{kind, event.value("stdout", "")}).second) {
      problem("scenario reported twice: " + name);
    }
  }
  return outcomes;
}

// The suite ends with 101 when a scenario is expected to catch the fault, else with 0.
void check_suite_exit(const Arguments& args, const zell::runner::ProcessOutput& suite,
                      const Problem& problem) {
  const int expected_exit_code =
      args.expected.empty() && args.run_error.empty() ? 0 : kSuiteFailedExitCode;
  if (suite.exit_code != expected_exit_code) {
    problem("the suite exited with " + std::to_string(suite.exit_code) + ", expected " +
            std::to_string(expected_exit_code));
  }
}

// The reason the json end of the suite gives for failing besides its scenarios holds the
// expected text, or there is none when none is expected.
void check_run_error(const Arguments& args, const std::string& report, const Problem& problem) {
  std::string reason;
  for (const auto& event : json_events(report, problem)) {
    if (event.value("type", "") == "suite" && event.value("event", "") != "started") {
      reason = event.value("reason", "");
    }
  }
  if (args.run_error.empty()) {
    if (!reason.empty()) problem("the run failed as a whole: " + reason);
  } else if (reason.find(args.run_error) == std::string::npos) {
    problem("the run's reason for failing as a whole does not hold \"" + args.run_error +
            "\"; it was: \"" + reason + "\"");
  }
}

// One scenario's outcome: an expected one fails with its text, an ignored one stays ignored,
// every other passes.
void check_outcome(const Arguments& args, const Listing& listing, const std::string& name,
                   const Outcome& outcome, const Problem& problem) {
  const auto expected = args.expected.find(name);
  if (expected != args.expected.end()) {
    if (outcome.event != "failed") {
      problem(name + " should have caught the fault but ended " + outcome.event);
    } else if (outcome.message.find(expected->second) == std::string::npos) {
      problem(name + " failed, but its message does not contain \"" + expected->second +
              "\"; it was: " + outcome.message);
    }
  } else if (listing.ignored.count(name) != 0) {
    if (outcome.event != "ignored") {
      problem(name + " should stay ignored but ended " + outcome.event);
    }
  } else if (outcome.event != "ok") {
    problem(name + " should pass but ended " + outcome.event +
            (args.survives_because.empty() ? "" : " (the fault was listed as surviving the suite)") +
            (outcome.message.empty() ? "" : ": " + outcome.message));
  }
}

// The listed scenarios and the reported ones are the same, each ended as it should, and every
// expected scenario is in the suite.
void check_scenarios(const Arguments& args, const Listing& listing,
                     const std::map<std::string, Outcome>& outcomes, const Problem& problem) {
  for (const auto& name : listing.all) {
    if (outcomes.count(name) == 0) problem("no result for scenario " + name);
  }
  for (const auto& [name, outcome] : outcomes) {
    if (listing.all.count(name) == 0) {
      problem("result for a scenario the suite does not list: " + name);
    }
    check_outcome(args, listing, name, outcome, problem);
  }
  for (const auto& [name, text] : args.expected) {
    if (listing.all.count(name) == 0) problem("expected scenario " + name + " is not in the suite");
  }
  for (const auto& name : args.listed) {
    if (listing.all.count(name) == 0) problem("scenario " + name + " is not in the suite");
  }
}

// Checks each test program's run; returns the printed lines for the caught cases.
std::vector<std::string> check_test_programs(const Arguments& args, const Workspace& work,
                                             const std::vector<Run>& runs,
                                             const Problem& problem) {
  std::vector<std::string> caught_by_tests;
  std::size_t index = 0;
  for (const auto& [program, path] : args.test_programs) {
    const auto caught = check_test_program(args, program, path, runs[index++],
                                           work.report_of(program), problem);
    caught_by_tests.insert(caught_by_tests.end(), caught.begin(), caught.end());
  }
  return caught_by_tests;
}

// The suite's log file holds the report of standard output, and none of the texts.
void check_log(const Arguments& args, const Workspace& work, const std::string& report,
               const Problem& problem) {
  if (args.log_lacks.empty()) return;
  std::ifstream in(work.log(), std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& text : args.log_lacks) {
    if (log.find(text) != std::string::npos) problem("the log file holds \"" + text + "\": " + log);
  }
  if (log != report) problem("the log file is not the report of standard output: " + log);
}

// The runs leave nothing in the directory they were given (`what` names it).
void check_nothing_left(const fs::path& dir, std::string_view what, const Problem& problem) {
  if (const auto left = leftovers(dir); !left.empty()) {
    std::string names;
    for (const auto& n : left) names += (names.empty() ? "" : ", ") + n;
    problem("the run left entries in its " + std::string(what) + ": " + names);
  }
}

// A scenario's own message in its failed event's output: the lines after the location line
// ("thread 'NAME' panicked at FILE:LINE:COLUMN:"), up to what the suite adds after it (the runs
// of the tool, the sandbox's files, the line to run it again).
std::string message_body(const std::string& output) {
  std::string_view rest = output;
  if (const auto at = rest.find("' panicked at "); at != std::string_view::npos) {
    const auto end = rest.find('\n', at);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  for (const std::string_view added : {"\n\nruns of the CLI under test, in order:\n",
                                       "\n\nwhat the sandbox ", "\n\nto run it again: "}) {
    rest = rest.substr(0, rest.find(added));
  }
  while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  return std::string(rest);
}

// `text` without what differs from one run or machine to the next: the temporary directory of
// the runs, the directory of the suite (and so of the tool it was built against), the random
// parts of temporary names, pids, durations with a fraction of a second (what a run took), and
// numbers of three digits or more (byte counts, which follow the length of those paths); a run of
// blanks (a tool's padding) is shown as one placeholder.
std::string machine_free(std::string text, const fs::path& tmp, const fs::path& suite) {
  std::error_code ec;
  for (const auto& [path, name] : {std::pair{tmp, "<tmp>"}, std::pair{suite.parent_path(), "<suite dir>"}}) {
    const auto canonical = fs::weakly_canonical(path, ec);
    if (!ec) text = zell::unit_test::replace_all(std::move(text), text::path_bytes(canonical), name);
    text = zell::unit_test::replace_all(std::move(text), text::path_bytes(path), name);
  }
  static const std::regex random_part("[0-9a-f]{16}");
  static const std::regex pid("pid [0-9]+");
  static const std::regex number("[0-9]{3,}");
  static const std::regex duration("[0-9]+\\.[0-9]+ s\\b");
  text = std::regex_replace(std::regex_replace(text, random_part, "<random>"), pid, "pid <n>");
  text = std::regex_replace(text, duration, "<n> s");
  text = std::regex_replace(text, number, "<n>");
  static const std::regex blanks(" {16,}");
  return std::regex_replace(text, blanks, "<blanks>");
}

// The golden list: its blocks by their "== " line (without it), each the lines after it.
std::map<std::string, std::string> golden_blocks(const std::string& text) {
  std::map<std::string, std::string> blocks;
  std::istringstream lines(text);
  std::string* block = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("== ", 0) == 0) {
      block = &blocks[line.substr(3)];
    } else if (block != nullptr) {
      *block += line + "\n";
    }
  }
  // A blank line ends each block in the file; it is no part of the message.
  for (auto& [key, body] : blocks) {
    while (body.size() >= 2 && body.ends_with("\n\n")) body.pop_back();
  }
  return blocks;
}

std::string golden_text(const std::map<std::string, std::string>& blocks) {
  std::string text;
  for (const auto& [key, body] : blocks) text += "== " + key + "\n" + body + "\n";
  return text;
}

// Writes `written` into the golden list as its blocks, leaving every other block as it is; the
// file is locked meanwhile, as other checks may write theirs at the same time.
void update_golden(const fs::path& golden, const std::map<std::string, std::string>& written,
                   const Problem& problem) {
#ifndef _WIN32
  const int lock = ::open(golden.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    problem("cannot lock the golden list " + text::path_text(golden));
    if (lock >= 0) ::close(lock);
    return;
  }
#else
  (void)problem;  // no lock here: run the checks one at a time (ctest -j 1) to write the list
#endif
  auto blocks = golden_blocks(zell::unit_test::read_file(golden));
  for (const auto& [key, body] : written) blocks[key] = body;
  std::ofstream(golden, std::ios::binary | std::ios::trunc) << golden_text(blocks);
#ifndef _WIN32
  ::close(lock);
#endif
}

// Each catching scenario's whole message is its block of the golden list.
void check_golden(const Arguments& args, const Workspace& work,
                  const std::map<std::string, Outcome>& outcomes, const Problem& problem) {
  if (args.golden.empty()) return;
  std::map<std::string, std::string> written;
  for (const auto& [name, text] : args.expected) {
    const auto outcome = outcomes.find(name);
    if (outcome == outcomes.end() || outcome->second.event != "failed") continue;
    written[args.fault + " " + name] =
        machine_free(message_body(outcome->second.message), work.tmp, args.suite) + "\n";
  }
  if (const char* update = std::getenv("ZELL_GOLDEN_UPDATE"); update && std::string(update) == "1") {
    update_golden(args.golden, written, problem);
    return;
  }
  const auto blocks = golden_blocks(zell::unit_test::read_file(args.golden));
  for (const auto& [key, body] : written) {
    const auto expected = blocks.find(key);
    if (expected == blocks.end()) {
      problem("the golden list " + text::path_text(args.golden) + " has no block \"== " + key +
              "\" (ZELL_GOLDEN_UPDATE=1 writes it); the message was:\n" + body);
    } else if (expected->second != body) {
      problem("the message is not the golden list's block \"== " + key + "\" (" +
              text::path_text(args.golden) + ")\n  written:\n" + body + "  expected:\n" +
              expected->second);
    }
  }
}

// The problems on standard error, with the suite's own standard error.
int report_problems(const Arguments& args, const std::vector<std::string>& problems,
                    const zell::runner::ProcessOutput& suite) {
  std::fprintf(stderr, "fault %s is not caught as expected:\n", args.fault.c_str());
  for (const auto& p : problems) std::fprintf(stderr, "  - %s\n", p.c_str());
  std::fprintf(stderr, "suite stderr:\n%s\n", suite.stderr_bytes.c_str());
  return 1;
}

// What caught the fault (or that nothing was to), one line each, on standard output.
int report_caught(const Arguments& args, const std::map<std::string, Outcome>& outcomes,
                  const std::vector<std::string>& caught_by_tests) {
  if (!args.survives_because.empty()) {
    std::printf("%s: NOT caught by any scenario (known gap: %s)\n", args.fault.c_str(),
                args.survives_because.c_str());
  }
  for (const auto& [name, text] : args.expected) {
    std::printf("%s: caught by %s: %s\n", args.fault.c_str(), name.c_str(),
                first_line(outcomes.at(name).message).c_str());
  }
  for (const auto& line : caught_by_tests) std::printf("%s\n", line.c_str());
  if (!args.run_error.empty()) {
    std::printf("%s: the run fails as a whole: %s\n", args.fault.c_str(), args.run_error.c_str());
  }
  if (!args.log_lacks.empty()) {
    std::printf("%s: the log file holds the report and nothing the tool wrote\n", args.fault.c_str());
  }
  if (args.export_switches) {
    std::printf("%s: the same with the switches exported\n", args.fault.c_str());
  }
  return 0;
}

int check(const Arguments& args) {
  std::vector<std::string> problems;
  const Problem problem = [&](std::string text) { problems.push_back(std::move(text)); };

  const Workspace work;
  const Runs runs = run_all(args, work);
  for (const Run* run : {&runs.listing, &runs.suite}) {
    if (!*run) {
      std::fprintf(stderr, "%s: cannot run %s: %s\n", args.fault.c_str(),
                   text::path_text(args.suite).c_str(), run->error().description.c_str());
      return 1;
    }
  }
  const Listing listing = listed(runs.listing->stdout_bytes, problem);
  check_suite_exit(args, *runs.suite, problem);
  const auto outcomes = suite_outcomes(runs.suite->stdout_bytes, problem);
  check_scenarios(args, listing, outcomes, problem);
  check_run_error(args, runs.suite->stdout_bytes, problem);
  check_golden(args, work, outcomes, problem);
  const auto caught_by_tests = check_test_programs(args, work, runs.programs, problem);
  check_log(args, work, runs.suite->stdout_bytes, problem);
  check_nothing_left(work.tmp, "temporary directory", problem);
  check_nothing_left(work.cwd, "working directory", problem);

  if (!problems.empty()) return report_problems(args, problems, *runs.suite);
  return report_caught(args, outcomes, caught_by_tests);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  std::string error;
  if (!parse_arguments(argc, argv, args, error)) {
    std::fprintf(stderr,
                 "mutation_check: %s\nusage: mutation_check --suite <path> --fault <name> "
                 "[--expect <scenario>=<text>]... [--tests <program>=<path> "
                 "--expect-test <program>:<case>=<text>...] [--export-switches]\n",
                 error.c_str());
    return 2;
  }
  try {
    return check(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mutation_check: %s\n", e.what());
    return 1;
  }
}
