// The tool does its own work, and hands nothing over, whenever the plugin manifest offers no
// other installed copy of it: no manifest, not JSON, no kiv@tesmo, no executable in the install
// directory, or the running executable itself.
#include <filesystem>
#include <string>

#include "handoff/contract.h"
#include "scenarios/scenario.h"
#include "fixtures/fixtures.h"

namespace zell::scenarios {

namespace {

namespace fs = std::filesystem;

// Runs `list` in `home` and requires exit code 0.
fixtures::CapturedRun list_run(const fs::path& home) {
  // Gives back the whole captured run, so that each scenario can search stderr for the markers it
  // rules out. A run that could not be carried out fails here with its own message, apart from one
  // that ended with a code other than 0.
  const auto run = fixtures::cli_command(home)
                       .arg("list")
                       .expecting("exit code 0, with no handoff marker on stderr")
                       .output();
  if (!run) harness::fail(fixtures::run_failure("failed to run zell list", run.error()));
  harness::require_eq(run->exit_code, 0);
  return *run;
}

}  // namespace

// A sandbox made without a manifest text has no manifest; the scenarios below that need one pass
// its text or write it to manifest_path() before the run.
ZELL_SCENARIO(handoff_none_when_manifest_missing_passes_through) {
  const auto sandbox = fixtures::make_sandbox();
  const fixtures::CapturedRun run = list_run(sandbox.path());
  const std::string err = fixtures::lossy_text(run.stderr_bytes);
  fixtures::require_absent(
      run, fixtures::Stream::err, "trampoline",
      "no trampoline output expected with missing manifest, got: " + fixtures::excerpt(err));
  fixtures::require_absent(
      run, fixtures::Stream::err, "HANDOFF:",
      "no HANDOFF marker expected with missing manifest, got: " + fixtures::excerpt(err));
  // The absence checks above would also pass for a tool that printed nothing. The hint shows that
  // `list` did its own work.
  harness::require(fixtures::contains(err, contract::kNoListenersHint),
                   "expected LIST-05 hint in stderr, got: " + fixtures::excerpt(err));
}

// The text given to the sandbox becomes its manifest. The tool must treat one it cannot parse like
// a missing one and still exit with 0, which list_run() requires.
ZELL_SCENARIO(handoff_none_when_manifest_malformed_passes_through) {
  const auto sandbox = fixtures::make_sandbox("NOT JSON");
  const fixtures::CapturedRun run = list_run(sandbox.path());
  const std::string err = fixtures::lossy_text(run.stderr_bytes);
  fixtures::require_absent(
      run, fixtures::Stream::err, "trampoline",
      "malformed manifest must not produce trampoline output, got: " + fixtures::excerpt(err));
  fixtures::require_absent(
      run, fixtures::Stream::err, "HANDOFF:",
      "no HANDOFF marker expected with malformed manifest, got: " + fixtures::excerpt(err));
}

ZELL_SCENARIO(handoff_none_when_kiv_tesmo_missing) {
  // The other plugin's record names a directory that does hold a copy of the tool, so a tool
  // that takes another plugin's record for its own forwards and fails here.
  const auto sandbox = fixtures::make_sandbox();
  const auto install_dir = fixtures::make_install_dir();
  fixtures::stage_cli_binary(install_dir.path());
  std::string manifest = fixtures::write_plugin_manifest(install_dir.path());
  const std::string own_key = "\"" + std::string(contract::kPluginKey) + "\"";
  // Renames the plugin's key and leaves its record as it was. The quotes are part of the search,
  // so only the whole JSON string matches, not the same letters inside a longer one. If the key
  // were not there, find() would return npos and replace() would throw, so the scenario cannot go
  // on with an unchanged manifest.
  manifest.replace(manifest.find(own_key), own_key.size(), "\"other@mp\"");
  fixtures::write_file(fixtures::manifest_path(sandbox.path()), manifest);
  const fixtures::CapturedRun run = list_run(sandbox.path());
  const std::string err = fixtures::lossy_text(run.stderr_bytes);
  fixtures::require_absent(
      run, fixtures::Stream::err, "HANDOFF:",
      "no HANDOFF marker expected with missing kiv@tesmo, got: " + fixtures::excerpt(err));
}

// The install directory is real but empty, so the lookup gets as far as the executable and finds
// none; a path to no directory at all would test an earlier step.
ZELL_SCENARIO(handoff_none_when_installpath_has_no_binary) {
  const auto sandbox = fixtures::make_sandbox();
  const fs::path install_dir = sandbox.path() / "empty_install_dir";
  fixtures::make_directories(install_dir);
  fixtures::write_file(fixtures::manifest_path(sandbox.path()),
                       fixtures::write_plugin_manifest(install_dir));
  const fixtures::CapturedRun run = list_run(sandbox.path());
  const std::string err = fixtures::lossy_text(run.stderr_bytes);
  fixtures::require_absent(run, fixtures::Stream::err, "HANDOFF:",
                           "no HANDOFF marker expected when installPath has no zell.exe, got: " +
                               fixtures::excerpt(err));
}

// Names the CLI's own directory as the install directory, so the installed copy that the tool
// finds is the executable already running. Forwarding to it would only start the same program
// again.
ZELL_SCENARIO(handoff_none_when_installpath_points_to_same_binary) {
  const auto sandbox = fixtures::make_sandbox();
  const fs::path install_dir = fixtures::cli_under_test_path().parent_path();
  // A path that is a bare file name has an empty parent, and the manifest would then name no
  // directory.
  harness::require(!install_dir.empty(), "the CLI under test's path has no parent directory");
  // Without this check, a CLI built under another file name would leave the directory with no
  // executable to find, and the scenario would pass for the same reason as the one above without
  // comparing any files.
  harness::require(fixtures::exists(install_dir / contract::kExecutableName),
                   "expected zell.exe in install_dir for this test");
  fixtures::write_file(fixtures::manifest_path(sandbox.path()),
                       fixtures::write_plugin_manifest(install_dir));
  const fixtures::CapturedRun run = list_run(sandbox.path());
  const std::string err = fixtures::lossy_text(run.stderr_bytes);
  fixtures::require_absent(
      run, fixtures::Stream::err, contract::kTrampolineMarker,
      "HANDOFF marker must not appear when target == current_exe, got: " + fixtures::excerpt(err));
}

}  // namespace zell::scenarios
