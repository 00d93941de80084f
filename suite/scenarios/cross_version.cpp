/*
 * Makes one test entry for each pair of peer and paired scenario: it copies the registered entry,
 * renames the copy and gives it a body that runs the paired function in both directions. The table
 * below ties each registered name to its function, and a name that is not registered ends the
 * whole call with an exception. With two peers the four rows give eight entries, the first peer's
 * four first.
 */
#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>

#include "harness/failure.h"
#include "scenarios/cli_facts.h"
#include "scenarios/paired_scenarios.h"
#include "text/quote.h"

namespace zell::scenarios {

namespace {

constexpr PairedScenario kPaired[] = {
    {"handoff_child_defers_via_sentinel_exit_code", &child_defers_with_handoff_pending},
    {"trampoline_forwards_to_new_binary", &forwards_to_installed_copy},
    {"trampoline_guard_breaks_infinite_loop", &guard_stops_forwarding},
    {"under_wrapper_env_causes_exit_2_and_defer_tag", &wrapper_defers_with_handoff_pending},
};

// Runs `body` with `builds`; a failure says first which build ran and which was installed.
void in_direction(void (*body)(const fixtures::Builds&), const fixtures::Builds& builds,
                  const std::string& which) {
  try {
    body(builds);
  } catch (harness::Failure& failure) {
    // The bare rethrow passes on the same failure object with the direction added; exceptions of
    // other types leave unchanged.
    failure.add_context(which + ": ");
    throw;
  }
}

}  // namespace

std::vector<harness::TestEntry> cross_version_entries(
    std::span<const harness::TestEntry> registered, std::span<const std::filesystem::path> peers) {
  // The entries' names live as long as the registry.
  static std::deque<std::string> names;
  std::vector<harness::TestEntry> entries;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const std::string peer = peer_name(i);
    const std::string shown = peer + " " + text::quoted(peers[i]);
    for (const PairedScenario& paired : kPaired) {
      const auto own = std::find_if(registered.begin(), registered.end(),
                                    [&](const auto& e) { return e.name == paired.name; });
      if (own == registered.end()) {
        throw std::logic_error("no registered scenario " + std::string(paired.name));
      }
      harness::TestEntry entry = *own;
      // Appending to a deque leaves its existing elements where they are, so earlier entries'
      // names stay valid; a vector would move them as it grows.
      entry.name = names.emplace_back("cross_version::" + peer + "::" + std::string(paired.name));
      // Captured by value, because the body runs after this function's locals are gone.
      entry.body = [body = paired.body, cli = fixtures::cli_under_test_path(), peer_path = peers[i],
                    shown] {
        in_direction(body, {cli, peer_path},
                     "with the CLI under test running and " + shown + " installed");
        // Reached only when the first direction passed, since a failure there throws.
        in_direction(body, {peer_path, cli},
                     "with " + shown + " running and the CLI under test installed");
      };
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace zell::scenarios
