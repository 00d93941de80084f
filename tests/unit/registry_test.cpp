// The suite's registry as constant data: order, names, the one ignored entry.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenarios/paired_scenarios.h"
#include "scenarios/registry.h"

namespace {

// Checks the scenario table as plain data, without running a body. The first test walks the
// entries for rules between neighbours and between the fields of one entry; the second pins the
// full list of names. Adding or renaming a scenario means editing that list, at its place in byte
// order.
TEST(SuiteRegistry, SortedUniqueAndOnlyOneIgnored) {
  const auto entries = zell::scenarios::registry();
  ASSERT_FALSE(entries.empty());
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Neighbours are enough: strict less-than is transitive, so a duplicate anywhere breaks some
    // adjacent pair.
    EXPECT_LT(entries[i - 1].name, entries[i].name) << "byte order and unique names";
  }
  int ignored = 0;
  for (const auto& e : entries) {
    EXPECT_NE(e.body, nullptr) << e.name;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(e.source_file.rfind("suite/scenarios/", 0), 0u) << e.source_file;
    EXPECT_EQ(e.start_line, e.end_line) << e.name;
    // The end column is exclusive: the 27 characters of "extract_from_missing_plugin" from column
    // 6 end at 33.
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
  // Catches a table with nothing ignored, where the checks inside the branch never run.
  EXPECT_EQ(ignored, 1);
}

TEST(SuiteRegistry, HoldsTheTwentyScenariosInNameOrder) {
  const std::vector<std::string> expected{
      "chain_root_still_uses_stdio_relay",
      "extract_from_missing_plugin",
      "extract_from_valid_manifest",
      "handoff_child_defers_via_sentinel_exit_code",
      "handoff_child_does_not_wipe_inbox",
      "handoff_child_env_bypasses_duplicate_guard",
      "handoff_none_when_installpath_has_no_binary",
      "handoff_none_when_installpath_points_to_same_binary",
      "handoff_none_when_kiv_tesmo_missing",
      "handoff_none_when_manifest_malformed_passes_through",
      "handoff_none_when_manifest_missing_passes_through",
      "is_same_file_literal_path_equality",
      "is_same_file_nonexistent_pair_returns_false",
      "nested_psyche_layout",
      "psyche_relocate_on_start",
      "psyche_wrapper_5arg_argv_backward_compat",
      "trampoline_forwards_to_new_binary",
      "trampoline_guard_breaks_infinite_loop",
      "under_wrapper_env_causes_exit_2_and_defer_tag",
      "under_wrapper_env_without_handoff_polls_normally",
  };
  std::vector<std::string> names;
  for (const auto& e : zell::scenarios::registry()) names.emplace_back(e.name);
  // Vector equality covers length and order too, so an extra entry fails as well.
  EXPECT_EQ(names, expected);
}

// For each peer, each scenario whose sandbox names an installed copy, named by the peer's place,
// at its registered scenario's place in the sources, and never ignored.
TEST(SuiteRegistry, CrossVersionScenariosForEveryPeerAndPairedScenario) {
  const auto registered = zell::scenarios::registry();
  const std::vector<std::filesystem::path> peers{"/builds/a/zell", "/builds/b/zell"};
  const auto entries = zell::scenarios::cross_version_entries(registered, peers);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.emplace_back(e.name);
    const std::string_view own = e.name.substr(e.name.rfind("::") + 2);
    const auto* match = [&]() -> const zell::harness::TestEntry* {
      for (const auto& r : registered) {
        if (r.name == own) return &r;
      }
      return nullptr;
    }();
    ASSERT_NE(match, nullptr) << e.name;
    EXPECT_EQ(e.source_file, match->source_file) << e.name;
    EXPECT_EQ(e.start_line, match->start_line) << e.name;
    EXPECT_FALSE(e.ignored) << e.name;
    EXPECT_TRUE(e.body) << e.name;
  }
  std::vector<std::string> expected;
  for (const char* peer : {"peer1", "peer2"}) {
    for (const char* scenario :
         {"handoff_child_defers_via_sentinel_exit_code", "trampoline_forwards_to_new_binary",
          "trampoline_guard_breaks_infinite_loop", "under_wrapper_env_causes_exit_2_and_defer_tag"}) {
      expected.push_back(std::string("cross_version::") + peer + "::" + scenario);
    }
  }
  EXPECT_EQ(names, expected);
}

}  // namespace
