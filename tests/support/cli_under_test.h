// The executable of the CLI under test, fixed when the suite is built.
#pragma once

#include <filesystem>

namespace zell::test {

// Absolute path of the CLI under test. Each suite executable defines its text in one small source
// file of its own (tests/handoff_integration/cli_under_test.cpp), so that the same scenarios
// can be linked against several builds of the tool.
const std::filesystem::path& cli_under_test_path();

}  // namespace zell::test
