#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "scenarios/cli_facts.h"
#include "harness/harness.h"
#include "platform/standard_streams.h"
#include "runner/temp_dir.h"
#include "scenarios/registry.h"
#include "fixtures/builds.h"
#include "fixtures/cli_under_test.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream gets the null device, so that the log
  // file cannot become standard output and receive the report twice.
  if (const auto opened = zell::platform::open_null_on_closed_standard_streams(); !opened) {
    std::fprintf(stderr, "error: cannot open the null device on a closed standard stream: %s\n",
                 opened.error().c_str());
    return zell::harness::kFailedRunExitStatus;
  }
  // Every temporary directory of the run gets an absolute path (which a manifest's install path
  // must be): a relative TMPDIR is resolved here, once.
  zell::runner::settle_temp_base();
#ifndef _WIN32
  // Under a file size limit (ulimit -f) a write beyond it fails with EFBIG, "File too large",
  // which the scenario that wrote reports, instead of the signal ending the suite without a word
  // and leaving its temporary directories. The tool gets the default action back.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  const std::vector<std::string> args(argv, argv + argc);
  // The suite's name is its own, given here: the harness knows no suite by name.
  const auto peers = zell::fixtures::peer_cli_paths();
  // The file under test is looked at before the `--version` probe and after the last scenario.
  zell::scenarios::CliFileWatch cli_file(zell::fixtures::cli_under_test_path());
  const zell::harness::SuiteInfo suite{
      .name = "handoff_integration",
      .facts =
          [peers, &cli_file] {
            cli_file.take_start();
            return zell::scenarios::describe_builds(zell::fixtures::cli_under_test_path(), peers);
          },
      .environment_check = [peers]() -> zell::base::Expected<void, std::string> {
        if (auto usable = zell::runner::check_temp_base(); !usable) return usable;
        return zell::scenarios::check_peers(peers);
      },
      .end_check = [&cli_file] { return cli_file.change(); }};
  return zell::harness::run_tests(args, zell::scenarios::registry(), suite);
}
