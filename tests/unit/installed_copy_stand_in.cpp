// Stands in for an installed copy of the tool in zell_binary_test: installed under the tool's
// file name, it shows how the tool under test started it. It prints its arguments on one line
// ("stand-in" and each argument after a blank), then one line per contract switch with its
// value ("KIV_TRAMPOLINE_GUARD=1", or "=(unset)"), and exits with 7, a code the tool never
// uses, so a run that ends with 7 ended with the stand-in's status.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "handoff/contract.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" stays "\n"
#endif
  std::string out = "stand-in";
  for (int i = 1; i < argc; ++i) out += std::string(" ") + argv[i];
  out += '\n';
  for (const auto name : {zell::contract::kTrampolineGuardVar, zell::contract::kHandoffChildVar,
                          zell::contract::kUnderWrapperVar}) {
    const std::string text(name);
    const char* value = std::getenv(text.c_str());
    out += text + "=" + (value != nullptr ? value : "(unset)") + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 7;
}
