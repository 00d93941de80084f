// The tool's entry after start-up: the handoff to an installed copy, parsing, and dispatch.
#pragma once

#include "zell/invocation.h"

namespace zell::tool {

// Runs one invocation and returns the process exit code. With a newer installed copy of the tool
// pending and no KIV_TRAMPOLINE_GUARD, the whole invocation is handed to that copy (and on
// success this does not return) — except for a poll that must defer instead: a handoff child's
// or a wrapped psyche poll's, which report back to whoever started them.
int run(const Invocation& inv);

// Hands the invocation to `target` with KIV_TRAMPOLINE_GUARD=1 added. Returns only on failure,
// with exit code 1 after saying why.
int trampoline(const Invocation& inv, const std::filesystem::path& target);

}  // namespace zell::tool
