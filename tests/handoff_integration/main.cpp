#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "harness/harness.h"
#include "registry.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // The report's bytes as the harness writes them (no "\n" -> "\r\n").
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> args(argv, argv + argc);
  return zell::test::run_tests(args, zell::scenarios::registry());
}
