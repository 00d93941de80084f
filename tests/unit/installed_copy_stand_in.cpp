// Stands in for an installed copy of the tool in zell_binary_test: installed under the tool's
// file name, it shows how the tool under test started it. It prints its arguments on one line
// ("stand-in" and each argument after a blank), then one line per contract switch with its
// value ("KIV_TRAMPOLINE_GUARD=1", or "=(unset)"), and exits with 7, a code the tool never
// uses, so a run that ends with 7 ended with the stand-in's status. With STAND_IN_TERMINATE=1 in
// its environment it ends itself by SIGTERM at once instead, writing nothing.
#include <csignal>
#include <cstdlib>
#include <string>

#include "handoff/contract.h"
#include "stand_in_output.h"

int main(int argc, char** argv) {
  using namespace zell::stand_in;
  if (const char* end = std::getenv("STAND_IN_TERMINATE"); end && std::string(end) == "1") {
    std::raise(SIGTERM);
  }
  binary_stdout();
  std::string out = stand_in_and_arguments(argc, argv) + "\n";
  for (const auto name : zell::contract::kSwitchVars) {
    out += std::string(name) + "=" + variable_or_unset(name) + "\n";
  }
  write_stdout(out);
  return 7;
}
