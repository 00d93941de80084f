// The result type every module answers with: a value or an error, also when both are of one type.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/expected.h"

namespace {

using zell::base::Expected;
using zell::base::unexpected;

// What a build says its version is, as the suite asks it: the line, or why there is none.
Expected<std::string, std::string> version_answer(bool answered) {
  if (answered) return std::string("zell 1.11.15");
  return unexpected("--version exited with 2");
}

TEST(Expected, AValueAndAnErrorOfOneTypeAreToldApart) {
  const auto line = version_answer(true);
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(static_cast<bool>(line));
  EXPECT_EQ(*line, "zell 1.11.15");
  EXPECT_EQ(line->size(), 12u);

  const auto missing = version_answer(false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(static_cast<bool>(missing));
  EXPECT_EQ(missing.error(), "--version exited with 2");

  // Built from a std::string named as the error, and moved out of as either.
  Expected<std::string, std::string> named = unexpected(std::string("no answer"));
  ASSERT_FALSE(named);
  EXPECT_EQ(std::move(named).error(), "no answer");
  Expected<std::string, std::string> value = std::string("moved");
  EXPECT_EQ(std::move(value).value(), "moved");
}

TEST(Expected, DistinctTypesAreBuiltFromEitherAndFromANamedError) {
  const Expected<int, std::string> value = 7;
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  const Expected<int, std::string> error = std::string("not a number");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "not a number");
  const Expected<int, std::string> named = unexpected("not a number");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "not a number");

  const Expected<void, std::string> done;
  EXPECT_TRUE(done);
  const Expected<void, std::string> failed = std::string("cannot write");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot write");
  const Expected<void, std::string> named_failure = unexpected("cannot write");
  ASSERT_FALSE(named_failure);
  EXPECT_EQ(named_failure.error(), "cannot write");
}

}  // namespace
