// The user's home and the product home, from the environment.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zell/user_home.h"
#include "zell_tool_test_home.h"

using namespace zell::tool_test;

namespace {

// Passes the environment in as a map of names to values, so no case depends on the variables of
// the machine running it; only the preferred name varies by platform.
TEST(HomeDirectory, PrefersThePlatformsVariableAndFallsBackToTheOther) {
#ifdef _WIN32
  const std::string first = "USERPROFILE", second = "HOME";
#else
  const std::string first = "HOME", second = "USERPROFILE";
#endif
  EXPECT_EQ(home_directory({{first, "/one"}, {second, "/two"}}), fs::path("/one"));
  EXPECT_EQ(home_directory({{second, "/two"}}), fs::path("/two"));
  // An empty value counts as unset, so the lookup moves on to the second name.
  EXPECT_EQ(home_directory({{first, ""}, {second, "/two"}}), fs::path("/two"));
  EXPECT_EQ(home_directory({}), std::nullopt);
  EXPECT_EQ(kiv_home({{first, "/h"}}), fs::path("/h") / ".kiv");
  // KIV_HOME wins over the user's home and is taken as it stands, with no ".kiv" appended.
  EXPECT_EQ(kiv_home({{first, "/h"}, {"KIV_HOME", "/k"}}), fs::path("/k"));
}

}  // namespace
