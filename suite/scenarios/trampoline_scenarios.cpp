// Forwarding ("trampoline") to an installed copy of the tool that the plugin manifest names, and
// the guard variable that stops it.
#include <filesystem>
#include <string>
#include <string_view>

#include "handoff/contract.h"
#include "scenarios/scenario.h"
#include "fixtures/fixtures.h"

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

StagedInstall prepare_staged_install() {
  fixtures::Sandbox sandbox = fixtures::make_sandbox();
  fixtures::InstallDir install_dir = fixtures::make_install_dir();
  fs::path binary_b = fixtures::stage_cli_binary(install_dir.path());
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

}  // namespace

ZELL_SCENARIO(trampoline_forwards_to_new_binary) {
  const StagedInstall staged = prepare_staged_install();
  const auto run =
      fixtures::cli_command(staged.sandbox.path())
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
}

ZELL_SCENARIO(trampoline_guard_breaks_infinite_loop) {
  const StagedInstall staged = prepare_staged_install();
  const auto run = fixtures::cli_command(staged.sandbox.path())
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
}

}  // namespace zell::scenarios
