#pragma once

#include <span>

#include "harness/harness.h"

namespace zell::scenarios {

// Every scenario of the suite, sorted by name in byte order: the registered ones and the
// cross-version scenarios of the peers the suite was built with (none by default).
std::span<const harness::TestEntry> registry();

}  // namespace zell::scenarios
