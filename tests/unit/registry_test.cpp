// The suite's registry as constant data: order, names, the one ignored entry.
#include <string>

#include <gtest/gtest.h>

#include "registry.h"

namespace {

TEST(SuiteRegistry, SortedUniqueAndOnlyOneIgnored) {
  const auto entries = zell::scenarios::registry();
  ASSERT_FALSE(entries.empty());
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LT(entries[i - 1].name, entries[i].name) << "byte order and unique names";
  }
  int ignored = 0;
  for (const auto& e : entries) {
    EXPECT_NE(e.body, nullptr) << e.name;
    EXPECT_EQ(e.source_file.rfind("tests/handoff_integration/", 0), 0u) << e.source_file;
    EXPECT_EQ(e.start_line, e.end_line) << e.name;
    EXPECT_EQ(e.end_column - e.start_column, e.name.size()) << e.name;
    EXPECT_EQ(e.ignored, e.ignore_reason.has_value()) << e.name;
    if (e.ignored) {
      ++ignored;
      EXPECT_EQ(e.name, "chain_root_still_uses_stdio_relay");
      EXPECT_EQ(*e.ignore_reason,
                "negative-control: long-running subprocess fixture deferred; positive assertion in "
                "handoff_child_defers_via_sentinel_exit_code");
    }
  }
  EXPECT_EQ(ignored, 1);
}

}  // namespace
