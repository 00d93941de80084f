// Compiled into each suite executable with the path of the CLI that it tests.
#include "support/cli_under_test.h"

#include <string_view>

#ifndef ZELL_CLI_UNDER_TEST_PATH
#error "ZELL_CLI_UNDER_TEST_PATH must name the CLI under test"
#endif

namespace zell::test {

const std::filesystem::path& cli_under_test_path() {
  static const std::filesystem::path path{std::u8string_view{u8"" ZELL_CLI_UNDER_TEST_PATH}};
  return path;
}

}  // namespace zell::test
