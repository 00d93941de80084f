// The scenarios whose sandbox names an installed copy, as bodies over a pair of builds: the
// registered scenario runs its body with the CLI under test in both roles; a cross-version
// scenario runs it with a peer build in one role and the CLI under test in the other, both ways.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "fixtures/builds.h"
#include "harness/harness.h"

namespace zell::scenarios {

void forwards_to_installed_copy(const fixtures::Builds& builds);
void guard_stops_forwarding(const fixtures::Builds& builds);
void child_defers_with_handoff_pending(const fixtures::Builds& builds);
void wrapper_defers_with_handoff_pending(const fixtures::Builds& builds);

struct PairedScenario {
  std::string_view name;  // the registered scenario that runs `body` with the CLI under test alone
  void (*body)(const fixtures::Builds&);
};

// For each peer, in order, and each paired scenario: `cross_version::peer<N>::<scenario>`, which
// runs the body with the CLI under test running and the peer installed, then with the peer
// running and the CLI under test installed. Each takes its place in the sources from the
// registered scenario of its name in `registered`.
std::vector<harness::TestEntry> cross_version_entries(
    std::span<const harness::TestEntry> registered, std::span<const std::filesystem::path> peers);

}  // namespace zell::scenarios
