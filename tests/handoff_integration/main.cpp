/*
 * Passes the command line, the scenario registry and a callback describing the CLI under test to
 * the harness, whose result becomes the exit code.
 */
#include <string>
#include <vector>

#include "cli_facts.h"
#include "harness/harness.h"
#include "registry.h"
#include "support/cli_under_test.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const zell::test::SuiteInfo suite{
      "handoff_integration",
      [] { return zell::scenarios::describe_cli(zell::test::cli_under_test_path()); }};
  return zell::test::run_tests(args, zell::scenarios::registry(), suite);
}
