// Runs a suite executable that was built against a faulty tool and checks that the fault is caught
// exactly where it should be:
//   - the suite ends with 101;
//   - the scenarios that fail are exactly the expected ones, each with a message that contains
//     its expected text;
//   - every other scenario passes, and the ignored ones stay ignored;
//   - the run leaves nothing behind in the temporary directory it was given.
// On success it prints one line per catching scenario: the fault, the scenario and the first line
// of its message.
//
// A fault that the suite is known not to catch on this platform is given with --survives and the
// reason instead: then the suite must pass as a whole, so that closing the gap shows up here.
//
// Usage: mutation_check --suite <path> --fault <name> --expect <scenario>=<text>...
//        mutation_check --suite <path> --fault <name> --survives <reason>
// (a backslash followed by "n" in <text> stands for a line end)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Arguments {
  fs::path suite;
  std::string fault;
  std::map<std::string, std::string> expected;  // scenario -> text its message must contain
  std::string survives_because;                 // a known gap of the suite
};

struct Outcome {
  std::string event;    // ok, failed or ignored
  std::string message;  // of a failed scenario
};

constexpr int kSuiteFailedExitCode = 101;

std::string utf8(const fs::path& p) {
  const auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path path_from_utf8(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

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

bool parse_arguments(int argc, char** argv, Arguments& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (i + 1 >= argc) {
      error = "option " + word + " needs a value";
      return false;
    }
    const std::string value = argv[++i];
    if (word == "--suite") {
      out.suite = path_from_utf8(value);
    } else if (word == "--fault") {
      out.fault = value;
    } else if (word == "--survives") {
      out.survives_because = value;
    } else if (word == "--expect") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
        error = "--expect takes <scenario>=<text>, got: " + value;
        return false;
      }
      if (!out.expected.emplace(value.substr(0, eq), unescape(value.substr(eq + 1))).second) {
        error = "scenario expected twice: " + value.substr(0, eq);
        return false;
      }
    } else {
      error = "unknown option " + word;
      return false;
    }
  }
  if (out.suite.empty() || out.fault.empty() ||
      out.expected.empty() == out.survives_because.empty()) {
    error = "--suite, --fault and either --expect (one or more) or --survives are required";
    return false;
  }
  return true;
}

zell::platform::Expected<zell::platform::ProcessOutput> run_suite(
    const Arguments& args, std::vector<std::string> suite_args, const fs::path& tmp) {
  zell::platform::ProcessSpec spec;
  spec.program = args.suite;
  spec.args = std::move(suite_args);
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    spec.env_overrides.emplace_back(name, utf8(tmp));
  }
  return zell::platform::run(spec);
}

// Names from the harness's `--list` output ("<name>: test" lines).
std::set<std::string> listed_names(const std::string& text) {
  std::set<std::string> names;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    constexpr std::string_view kSuffix = ": test";
    if (line.size() > kSuffix.size() &&
        line.compare(line.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
      names.insert(line.substr(0, line.size() - kSuffix.size()));
    }
  }
  return names;
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    found.push_back(utf8(it->path().filename()));
  }
  if (ec) found.push_back("(cannot read " + utf8(dir) + ": " + ec.message() + ")");
  return found;
}

int check(const Arguments& args) {
  std::vector<std::string> problems;
  auto problem = [&](std::string text) { problems.push_back(std::move(text)); };

  const auto own = zell::platform::TempDir::create("zell-mutation");
  const fs::path tmp = own.path() / "tmp";
  fs::create_directory(tmp);

  const auto all = run_suite(args, {"--list"}, tmp);
  const auto ignored = run_suite(args, {"--list", "--ignored"}, tmp);
  const auto run = run_suite(args, {"--format", "json"}, tmp);
  for (const auto* r : {&all, &ignored, &run}) {
    if (!*r) {
      std::fprintf(stderr, "%s: cannot run %s: %s\n", args.fault.c_str(), utf8(args.suite).c_str(),
                   r->error().description.c_str());
      return 1;
    }
  }
  const std::set<std::string> all_names = listed_names(all->stdout_bytes);
  const std::set<std::string> ignored_names = listed_names(ignored->stdout_bytes);
  if (all_names.empty()) problem("the suite lists no scenarios");

  const int expected_exit_code = args.expected.empty() ? 0 : kSuiteFailedExitCode;
  if (run->exit_code != expected_exit_code) {
    problem("the suite exited with " + std::to_string(run->exit_code) + ", expected " +
            std::to_string(expected_exit_code));
  }

  std::map<std::string, Outcome> outcomes;
  std::istringstream lines(run->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line == "\r") continue;
    const auto event = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded() || !event.is_object()) {
      problem("not a JSON event: " + line);
      continue;
    }
    if (event.value("type", "") != "test") continue;
    const std::string kind = event.value("event", "");
    if (kind == "started") continue;
    const std::string name = event.value("name", "");
    if (!outcomes.emplace(name, Outcome{kind, event.value("stdout", "")}).second) {
      problem("scenario reported twice: " + name);
    }
  }

  for (const auto& name : all_names) {
    if (outcomes.count(name) == 0) problem("no result for scenario " + name);
  }
  for (const auto& [name, outcome] : outcomes) {
    if (all_names.count(name) == 0) {
      problem("result for a scenario the suite does not list: " + name);
    }
    const auto expected = args.expected.find(name);
    if (expected != args.expected.end()) {
      if (outcome.event != "failed") {
        problem(name + " should have caught the fault but ended " + outcome.event);
      } else if (outcome.message.find(expected->second) == std::string::npos) {
        problem(name + " failed, but its message does not contain \"" + expected->second +
                "\"; it was: " + outcome.message);
      }
    } else if (ignored_names.count(name) != 0) {
      if (outcome.event != "ignored") {
        problem(name + " should stay ignored but ended " + outcome.event);
      }
    } else if (outcome.event != "ok") {
      problem(name + " should pass but ended " + outcome.event +
              (args.expected.empty() ? " (the fault was listed as surviving the suite)" : "") +
              (outcome.message.empty() ? "" : ": " + outcome.message));
    }
  }
  for (const auto& [name, text] : args.expected) {
    if (all_names.count(name) == 0) problem("expected scenario " + name + " is not in the suite");
  }

  if (const auto left = leftovers(tmp); !left.empty()) {
    std::string names;
    for (const auto& n : left) names += (names.empty() ? "" : ", ") + n;
    problem("the run left entries in its temporary directory: " + names);
  }

  if (!problems.empty()) {
    std::fprintf(stderr, "fault %s is not caught as expected:\n", args.fault.c_str());
    for (const auto& p : problems) std::fprintf(stderr, "  - %s\n", p.c_str());
    std::fprintf(stderr, "suite stderr:\n%s\n", run->stderr_bytes.c_str());
    return 1;
  }
  if (args.expected.empty()) {
    std::printf("%s: NOT caught by any scenario (known gap: %s)\n", args.fault.c_str(),
                args.survives_because.c_str());
  }
  for (const auto& [name, text] : args.expected) {
    std::printf("%s: caught by %s: %s\n", args.fault.c_str(), name.c_str(),
                first_line(outcomes.at(name).message).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  std::string error;
  if (!parse_arguments(argc, argv, args, error)) {
    std::fprintf(stderr,
                 "mutation_check: %s\nusage: mutation_check --suite <path> --fault <name> "
                 "--expect <scenario>=<text>...\n",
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
