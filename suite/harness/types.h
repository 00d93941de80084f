// The types the harness shares between its files and with the program that runs it: the entries
// it runs, and what the suite tells it about a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace zell::harness {

// One entry of the registry: its name, whether and why it is ignored, where it is declared (as
// libtest's json listing gives it) and its body.
struct TestEntry {
  std::string_view name;
  bool ignored = false;
  std::optional<std::string_view> ignore_reason;
  std::string_view source_file;
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
  std::function<void()> body;
};

// One fact about what a run tests, by name: a `<property>` of the JUnit report and a member of
// the "properties" object of the json `started` event of the suite.
struct ReportProperty {
  std::string name;
  std::string value;
};

// What a run tests, in the words of the program that runs the harness.
struct RunFacts {
  std::string line;  // for people: on standard error before the run, in --help
  std::vector<ReportProperty> properties;  // for the machine-readable reports
};

// The suite as its reports name it. `facts` is asked once, only by what shows its answer (a
// run, --help; not --list, nor invalid options), and while an interrupt stops what it runs.
// After how long a scenario that is still running is told on the console ("test NAME has been
// running for over 10 seconds", libtest's notice): well before a hanging run's time-out (20 to
// 30 s) ends it, well after a scenario's usual time.
inline constexpr std::chrono::seconds kLongRunningNotice{10};

struct SuiteInfo {
  std::string name;  // the JUnit report's testsuite and classname
  // See kLongRunningNotice; a test harness may set a shorter one.
  std::chrono::milliseconds long_running = kLongRunningNotice;
  std::function<RunFacts()> facts = {};
  // Whether the scenarios can run in this environment, asked before a run (not for --list or
  // --help): when they cannot, a run starts no scenario, says `error: <why>` on standard error
  // and exits with kFailedRunExitStatus.
  std::function<base::Expected<void, std::string>()> environment_check = {};
  // Whether the run as a whole still holds, asked once its scenarios have ended (not after an
  // interrupt): a reason makes the run fail whatever its scenarios did. Every report gives the
  // reason (the human formats as `error: <reason>` before the result line, json as the suite
  // event's "reason", JUnit as an error of the testsuite) and the run exits with
  // kFailedRunExitStatus.
  std::function<std::optional<std::string>()> end_check = {};
};

}  // namespace zell::harness
