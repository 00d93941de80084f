#include <string>
#include <vector>

#include "harness/harness.h"
#include "registry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return zell::test::run_tests(args, zell::scenarios::registry());
}
