// Where `live start` puts a live agent's psyche perch: nested under the agent's own perch, with a
// legacy flat psyche perch moved there.
#include <chrono>
#include <filesystem>
#include <source_location>
#include <string>

#include "handoff/contract.h"
#include "scenarios/scenario.h"
#include "fixtures/fixtures.h"

namespace zell::scenarios {

namespace {

namespace fs = std::filesystem;

constexpr auto kLiveStartTimeout = std::chrono::seconds(30);

// Stops the live agent when the scenario ends, however it ends: through stop() at the end of a
// scenario that got there, where a stop that crashes or hangs fails it, or else as the scenario
// unwinds, as best it can.
class LiveAgentStop {
 public:
  LiveAgentStop(fs::path home, std::string_view id) : home_(std::move(home)), id_(id) {}
  LiveAgentStop(const LiveAgentStop&) = delete;
  LiveAgentStop& operator=(const LiveAgentStop&) = delete;
  ~LiveAgentStop() {
    if (!stopped_) fixtures::stop_live_agent(home_, id_);
  }

  void stop() {
    stopped_ = true;
    fixtures::stop_live_agent_checked(home_, id_);
  }

 private:
  fs::path home_;
  std::string id_;
  bool stopped_ = false;
};

fs::path perch_root(const fs::path& home) {
  return home / contract::kKivDirName / contract::kPerchRootName;
}

// `live start` of the agent, cut off after 30 seconds.
runner::Expected<fixtures::CapturedRun> live_start(
    const fs::path& home, std::string_view agent,
    std::source_location caller = std::source_location::current()) {
  return fixtures::cli_command(home)
      .arg("live")
      .arg("start")
      .arg(agent)
      .timeout(kLiveStartTimeout)
      // The agent it starts runs on by design.
      .may_leave_processes()
      .expecting("exit code 0, with the agent's psyche perch nested under its own perch")
      .output(caller);
}

// The layout a `live start` left is judged first; a start that left it right must also have said
// that it succeeded.
void require_started(const fixtures::CapturedRun& run, const std::string& err) {
  harness::require_eq(
      run.exit_code, 0,
      "`live start` must succeed as well as lay out the perch; stderr=" + fixtures::excerpt(err));
}

// The layout is exact: the nested psyche perch, whose `file` the scenario looked at, is a real
// directory inside the home, with no link on the way to it.
void require_nested_in_home(const fs::path& home, const fs::path& file,
                            std::source_location caller = std::source_location::current()) {
  fixtures::require_real_directory(
      home, file.parent_path(), "the nested psyche perch must be a real directory inside the home",
      caller);
}

std::string psyche_id(std::string_view agent) {
  return std::string(agent) + std::string(contract::kPsycheSuffix);
}

}  // namespace

ZELL_SCENARIO(nested_psyche_layout) {
  constexpr std::string_view kAgent = "phase25nestp";

  const auto sandbox = fixtures::make_sandbox();
  LiveAgentStop stop_agent(sandbox.path(), kAgent);
  const auto run = live_start(sandbox.path(), kAgent);
  if (!run) harness::fail(fixtures::run_failure("failed to run live start", run.error()));
  const std::string err = fixtures::lossy_text(run->stderr_bytes);

  const fs::path root = perch_root(sandbox.path());
  const fs::path nested_ready =
      root / kAgent / contract::kNestedDirName / psyche_id(kAgent) / "ready";
  harness::require(fixtures::exists(nested_ready), "expected nested psyche ready file at " +
                                                       harness::quoted(nested_ready) +
                                                       "; stderr=" + fixtures::excerpt(err));
  harness::require(
      !fixtures::exists(root / psyche_id(kAgent) / "info.json"),
      "legacy flat psyche path must NOT exist for a fresh start; stderr=" + fixtures::excerpt(err));
  fixtures::require_nothing_at(root / psyche_id(kAgent),
                               "the flat psyche perch must not exist at all for a fresh start");
  require_nested_in_home(sandbox.path(), nested_ready);
  require_started(*run, err);
  stop_agent.stop();
}

ZELL_SCENARIO(psyche_relocate_on_start) {
  constexpr std::string_view kAgent = "phase25relo";

  const auto sandbox = fixtures::make_sandbox();
  const fs::path root = perch_root(sandbox.path());
  const fs::path legacy = root / psyche_id(kAgent);
  fixtures::make_directories(legacy / "inbox");
  fixtures::write_file(legacy / "ready", "");
  fixtures::write_file(legacy / "info.json",
                       R"({"zell_id":")" + psyche_id(kAgent) +
                           R"(","started":"2026-05-21T00:00:00Z","mode":"poll","pid":4294967295,)"
                           R"("session_id":"phase25-relo","state":"psyche"})");
  // A message only the legacy perch holds: a tool that lays out a fresh nested perch instead of
  // moving the legacy one loses it.
  constexpr std::string_view kLegacyMessage = "phase25-relo-legacy.msg";
  constexpr std::string_view kLegacyBody = "written to the legacy perch before the move";
  fixtures::write_file(legacy / "inbox" / kLegacyMessage, kLegacyBody);

  LiveAgentStop stop_agent(sandbox.path(), kAgent);
  const auto run = live_start(sandbox.path(), kAgent);
  if (!run)
    harness::fail(fixtures::run_failure("failed to run live start for relocate", run.error()));
  const std::string err = fixtures::lossy_text(run->stderr_bytes);

  const fs::path nested_info =
      root / kAgent / contract::kNestedDirName / psyche_id(kAgent) / "info.json";
  harness::require(fixtures::exists(nested_info), "expected migrated info.json at nested path " +
                                                      harness::quoted(nested_info) +
                                                      "; stderr=" + fixtures::excerpt(err));
  require_nested_in_home(sandbox.path(), nested_info);
  const fs::path moved_message = nested_info.parent_path() / "inbox" / kLegacyMessage;
  // Read as the suite reads what the tool left: a link, a FIFO or a file past the bound is named,
  // never followed, waited on or read whole.
  const fixtures::LeftFile moved = fixtures::read_left_file(moved_message);
  harness::require(moved.kind == fixtures::LeftFile::Kind::regular ||
                       moved.kind == fixtures::LeftFile::Kind::missing,
                   "the moved message must be a regular file that the suite reads, but " +
                       harness::quoted(moved_message) + " is " + fixtures::describe(moved));
  harness::require(moved.kind == fixtures::LeftFile::Kind::regular && moved.bytes == kLegacyBody,
                   "expected the legacy perch's message moved to " +
                       harness::quoted(moved_message) + "; stderr=" + fixtures::excerpt(err));
  harness::require(!fixtures::exists(legacy),
                   "legacy flat psyche perch should have been removed after relocate; stderr=" +
                       fixtures::excerpt(err));
  require_started(*run, err);
  stop_agent.stop();
}

}  // namespace zell::scenarios
