#include "support/cli_under_test.h"

#include <string_view>

namespace zell::test {

// Defined by each executable that links the fixtures (see cli_under_test.h).
extern const char8_t cli_under_test_text[];

const std::filesystem::path& cli_under_test_path() {
  static const std::filesystem::path path{std::u8string_view{cli_under_test_text}};
  return path;
}

}  // namespace zell::test
