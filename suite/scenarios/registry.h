#pragma once

#include <span>

#include "harness/harness.h"

namespace zell::scenarios {

// Every scenario of the suite, sorted by name in byte order.
std::span<const harness::TestEntry> registry();

}  // namespace zell::scenarios
