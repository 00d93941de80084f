// Forwarding ("trampoline") to an installed copy of the tool that the plugin manifest names, and
// the guard variable that stops it.
#include <filesystem>
#include <string>
#include <string_view>

#include <vector>

#include "handoff/contract.h"
#include "platform/environment.h"
#include "scenarios/cli_facts.h"
#include "scenarios/paired_scenarios.h"
#include "scenarios/scenario.h"
#include "fixtures/fixtures.h"
#include "fixtures/witness.h"

namespace zell::scenarios {

namespace {

namespace fs = std::filesystem;

// A sandbox whose manifest points at a staged copy of the CLI under test in an install
// directory of its own.
struct StagedInstall {
  fixtures::Sandbox sandbox;
  fixtures::InstallDir install_dir;
  fs::path binary_b;
};

StagedInstall prepare_staged_install(const fixtures::Builds& builds) {
  fixtures::Sandbox sandbox = fixtures::make_sandbox();
  fixtures::InstallDir install_dir = fixtures::make_install_dir();
  fs::path binary_b = fixtures::stage_binary(install_dir.path(), builds.installed);
  fixtures::write_file(fixtures::manifest_path(sandbox.path()),
                       fixtures::write_plugin_manifest(install_dir.path()));
  return {std::move(sandbox), std::move(install_dir), std::move(binary_b)};
}

#ifndef _WIN32
// The rest of the line that starts with the first forwarding marker in `err`.
std::string_view marker_line(std::string_view err) {
  const auto at = err.find(contract::kTrampolineMarker);
  if (at == std::string_view::npos) return {};
  const auto rest = err.substr(at + contract::kTrampolineMarker.size());
  return rest.substr(0, rest.find('\n'));
}
#endif

// A run of the tool that the forward hands to the witness, and the witness's answer to it.
struct ForwardCase {
  std::vector<std::string> args;
  witness::Answer answer;
};

// Each answer's exit status differs, so a status the tool makes up cannot pass for the relayed
// one; the last run's words are no command this or any build knows (the contract forwards any
// run), and carry what a command line can get wrong: blanks, quotes, backslashes at the end of a
// word, bytes beyond ASCII, an empty word.
std::vector<ForwardCase> forward_cases() {
  return {
      {{"whoami"}, {0, "witness stdout: whoami 0", "witness stderr: whoami 0"}},
      {{"whoami"}, {1, "witness stdout: whoami 1", "witness stderr: whoami 1"}},
      {{"frobnicate-2099", "--not-yet-an-option=on", "two words", "a \"quoted\" 'word'",
        "dir with blanks\\", "back\\\\slashes\\", "gr\u00fc\u00dfe \u2713", ""},
       {7, "witness stdout: future 7", "witness stderr: future 7"}},
  };
}

// The value `command` gives variable `name`, if it sets it.
std::optional<std::string> set_by(const fixtures::CliCommand& command, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [n, v] : command.env_overrides()) {
    if (platform::env_names_match(n, name)) value = v;
  }
  return value;
}

std::string shown_value(const std::optional<std::string>& value) {
  return value ? text::debug_quoted(*value) : std::string("unset");
}

// The one start of the witness that `command` made; stops the scenario when there is not
// exactly one, naming what was claimed and what ran.
witness::Start the_one_start(const fixtures::WitnessInstall& installed,
                             const fixtures::CliCommand& command,
                             const fixtures::CapturedRun& run) {
  const auto starts = installed.starts();
  if (starts.empty()) {
    harness::fail(command.describe() + " did not start the installed copy: the witness installed "
                  "there recorded no start, so no forward happened; stderr='" +
                  fixtures::excerpt(fixtures::lossy_text(run.stderr_bytes)) + "' stdout='" +
                  fixtures::excerpt(fixtures::lossy_text(run.stdout_bytes)) + "'");
  }
  if (starts.size() != 1) {
    std::string all;
    for (const auto& start : starts) all += "\n  " + fixtures::describe_start(start);
    harness::fail(command.describe() + " started the installed copy " +
                  std::to_string(starts.size()) + " times, once expected:" + all);
  }
  return starts.front();
}

// That the forward of `c` reached the witness once with what the contract hands on, and that
// the witness's answer came back to the caller unchanged.
void require_forwarded(const fixtures::Sandbox& sandbox, const fixtures::WitnessInstall& installed,
                       const fixtures::Builds& builds, const ForwardCase& c) {
  installed.answer(c.answer);
  fixtures::CliCommand command = fixtures::cli_command(sandbox.path(), builds.running);
  for (const auto& a : c.args) command.arg(a);
  const auto run = command
                       .expecting("a forward to the installed copy, whose answer comes back "
                                  "unchanged (exit code " +
                                  std::to_string(c.answer.exit_code) + ")")
                       .output();
  if (!run) {
    harness::fail(fixtures::run_failure("failed to run " + command.describe(), run.error()));
  }
  const witness::Start start = the_one_start(installed, command, *run);
  const std::string received = "; the installed copy received " + fixtures::describe_start(start);

  harness::require(start.args == c.args,
                   command.describe() + " forwarded the arguments " +
                       fixtures::quoted_words(start.args) + " instead of " +
                       fixtures::quoted_words(c.args) + received);
  for (std::size_t i = 0; i < witness::kRecordedVars.size(); ++i) {
    const std::string_view name = witness::kRecordedVars[i];
    const bool is_guard = name == contract::kTrampolineGuardVar;
    const std::optional<std::string> expected =
        is_guard ? std::optional<std::string>(contract::kSwitchOn) : set_by(command, name);
    const bool is_home = name == contract::kHomeVar || name == contract::kUserProfileVar ||
                         name == contract::kKivHomeVar;
    if (!is_guard && !is_home) continue;
    harness::require(start.vars[i] == expected,
                     command.describe() + " forwarded " + std::string(name) + " " +
                         shown_value(start.vars[i]) + " instead of " + shown_value(expected) +
                         (is_guard ? " (without the guard two installed copies can forward to "
                                     "each other for ever)"
                                   : " (the homes the suite set)") +
                         received);
  }

  const std::string out = fixtures::lossy_text(run->stdout_bytes);
  const std::string err = fixtures::lossy_text(run->stderr_bytes);
  const auto require_on = [&](const std::string& line, std::string_view stream,
                              const std::string& on, const std::string& off) {
    harness::require(fixtures::contains(on, line) && !fixtures::contains(off, line),
                     "the installed copy's line " + text::debug_quoted(line) + " on its " +
                         std::string(stream) + " did not reach " + std::string(stream) +
                         " alone through " + command.describe() + "; stdout='" +
                         fixtures::excerpt(out) + "' stderr='" + fixtures::excerpt(err) + "'");
  };
  require_on(c.answer.stdout_line, "standard output", out, err);
  require_on(c.answer.stderr_line, "standard error", err, out);
  harness::require(run->exit_code == c.answer.exit_code,
                   command.describe() + " exited with " + fixtures::exit_text(*run) +
                       " where the installed copy it forwarded to exited with " +
                       std::to_string(c.answer.exit_code) + " (the exit of the forwarded run "
                       "is the caller's)");
}

// Where the two builds answer `--version` differently, the forward of `--version` must answer
// with the installed build's line.
void require_installed_version(const fixtures::Builds& builds) {
  const auto own_line = [](const fs::path& build) -> std::string {
    const auto sandbox = fixtures::make_sandbox();
    const auto run = fixtures::cli_command(sandbox.path(), build)
                         .env(contract::kTrampolineGuardVar, contract::kSwitchOn)
                         .arg("--version")
                         .expecting("its own version line")
                         .output();
    if (!run || run->exit_code != 0) return {};
    return std::string(version_line(run->stdout_bytes));
  };
  const std::string running = own_line(builds.running);
  const std::string installed = own_line(builds.installed);
  if (running.empty() || installed.empty() || running == installed) return;

  const StagedInstall staged = prepare_staged_install(builds);
  fixtures::CliCommand command = fixtures::cli_command(staged.sandbox.path(), builds.running);
  const auto run =
      command.arg("--version").expecting("the installed build's version line").output();
  if (!run) harness::fail(fixtures::run_failure("failed to run zell --version", run.error()));
  const std::string_view answered = version_line(run->stdout_bytes);
  harness::require(answered == installed,
                   command.describe() + " answered " + text::debug_quoted(answered) +
                       " where the installed build answers " + text::debug_quoted(installed) +
                       " and the running one " + text::debug_quoted(running) +
                       ": the run was not forwarded to the installed build");
}

}  // namespace

void forwards_to_installed_copy(const fixtures::Builds& builds) {
  const StagedInstall staged = prepare_staged_install(builds);
  const auto run =
      fixtures::cli_command(staged.sandbox.path(), builds.running)
          .arg("whoami")
          .expecting("the handoff marker naming the installed copy, and exit code 0 or 1")
          .output();
  if (!run) harness::fail(fixtures::run_failure("failed to run zell whoami", run.error()));
  const std::string err = fixtures::lossy_text(run->stderr_bytes);
  const std::string out = fixtures::lossy_text(run->stdout_bytes);

  harness::require(fixtures::contains(err, contract::kTrampolineMarker),
                   "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='" +
                       fixtures::excerpt(err) + "' stdout='" + fixtures::excerpt(out) + "'");

  harness::require(staged.binary_b.has_filename() && staged.binary_b.has_parent_path(),
                   "staged binary path " + harness::quoted(staged.binary_b) +
                       " has no file name or no parent directory");
  const std::string file_name = fixtures::path_text(staged.binary_b.filename());
  const std::string directory = fixtures::path_text(staged.binary_b.parent_path());
#ifdef _WIN32
  // "zell.exe" appears only where the target is meant.
  const std::string_view names_file = err;
#else
  // Here the file name is the bare program name, which the forwarded run's own messages carry
  // ("zell whoami: ..."), so it counts only on the marker's own line.
  const std::string_view names_file = marker_line(err);
#endif
  harness::require(fixtures::contains(names_file, file_name) || fixtures::contains(err, directory),
                   "HANDOFF marker should reference binary_b's path; got stderr='" +
                       fixtures::excerpt(err) + "'");

  fixtures::require_absent(*run, fixtures::Stream::err, contract::kTrampolineExecFailed,
                           "trampoline should succeed, stderr: " + fixtures::excerpt(err));
  fixtures::require_absent(*run, fixtures::Stream::err, contract::kTrampolineSpawnFailed,
                           "trampoline should succeed, stderr: " + fixtures::excerpt(err));
  harness::require(run->exit_code == 0 || run->exit_code == 1,
                   "exit code " + fixtures::exit_text(*run) + " unexpected; stderr: " +
                       fixtures::excerpt(err) + "; stdout: " + fixtures::excerpt(out));

  // What the marker and the exit code cannot show: that the forward happened, with what it was
  // given, and that its answer came back. The witness is an installed copy that records its start.
  const fixtures::WitnessInstall witness_install = fixtures::make_witness_install();
  fixtures::write_file(fixtures::manifest_path(staged.sandbox.path()),
                       fixtures::write_plugin_manifest(witness_install.path()));
  for (const ForwardCase& c : forward_cases()) {
    require_forwarded(staged.sandbox, witness_install, builds, c);
  }
  if (builds.running != builds.installed) require_installed_version(builds);
}

ZELL_SCENARIO(trampoline_forwards_to_new_binary) {
  forwards_to_installed_copy(fixtures::same_build());
}

void guard_stops_forwarding(const fixtures::Builds& builds) {
  const StagedInstall staged = prepare_staged_install(builds);
  const auto run = fixtures::cli_command(staged.sandbox.path(), builds.running)
                       .env(contract::kTrampolineGuardVar, contract::kSwitchOn)
                       .arg("--help")
                       .expecting("exit code 0 and the help banner, with no handoff marker")
                       .output();
  if (!run) harness::fail(fixtures::run_failure("failed to run zell --help", run.error()));
  const std::string err = fixtures::lossy_text(run->stderr_bytes);
  const std::string out = fixtures::lossy_text(run->stdout_bytes);
  const std::string joined = out + "\n" + err;

  harness::require_eq(run->exit_code, 0);
  harness::require(fixtures::contains(joined, contract::kHelpBanner),
                   "expected help banner, got stdout='" + fixtures::excerpt(out) + "' stderr='" +
                       fixtures::excerpt(err) + "'");
  fixtures::require_absent(
      *run, fixtures::Stream::err, contract::kTrampolineMarker,
      "HANDOFF marker must not appear when guard is set, got stderr: " + fixtures::excerpt(err));
  fixtures::require_absent(*run, fixtures::Stream::err, "trampoline",
                           "trampoline should be guarded, got stderr: " + fixtures::excerpt(err));

  // A forward is claimed on either stream, and shown by the installed copy's start: under the
  // guard neither may happen, for `--help` or any other command.
  fixtures::require_absent(*run, fixtures::Stream::out, contract::kTrampolineMarker,
                           "with KIV_TRAMPOLINE_GUARD=1, `zell --help` said on stdout that it "
                           "forwarded: " + fixtures::excerpt(out));
  const fixtures::WitnessInstall witness_install = fixtures::make_witness_install();
  witness_install.answer({99, "witness stdout: guarded", "witness stderr: guarded"});
  fixtures::write_file(fixtures::manifest_path(staged.sandbox.path()),
                       fixtures::write_plugin_manifest(witness_install.path()));
  const std::vector<std::vector<std::string>> guarded_runs = {{"--help"}, {"whoami"}, {"list"}};
  for (const auto& args : guarded_runs) {
    fixtures::CliCommand command = fixtures::cli_command(staged.sandbox.path(), builds.running);
    command.env(contract::kTrampolineGuardVar, contract::kSwitchOn);
    for (const auto& a : args) command.arg(a);
    const auto guarded =
        command.expecting("its own work, without forwarding to the installed copy").output();
    if (!guarded) {
      harness::fail(fixtures::run_failure("failed to run " + command.describe(), guarded.error()));
    }
    const auto starts = witness_install.starts();
    if (!starts.empty()) {
      harness::fail(command.describe() + " forwarded to the installed copy although the guard "
                    "was set: the witness installed there recorded " +
                    fixtures::describe_start(starts.front()));
    }
    for (const auto stream : {fixtures::Stream::out, fixtures::Stream::err}) {
      const auto& bytes = stream == fixtures::Stream::out ? guarded->stdout_bytes
                                                          : guarded->stderr_bytes;
      fixtures::require_absent(*guarded, stream, contract::kTrampolineMarker,
                               command.describe() + " said on " +
                                   (stream == fixtures::Stream::out ? "stdout" : "stderr") +
                                   " that it forwarded although the guard was set: " +
                                   fixtures::excerpt(fixtures::lossy_text(bytes)));
    }
  }
}

ZELL_SCENARIO(trampoline_guard_breaks_infinite_loop) {
  guard_stops_forwarding(fixtures::same_build());
}

}  // namespace zell::scenarios
