// Scenarios of a run that is itself a handoff child (ZELL_HANDOFF_CHILD=1).
#include "scenario.h"

namespace zell::scenarios {

ZELL_IGNORED_SCENARIO(chain_root_still_uses_stdio_relay,
                      "negative-control: long-running subprocess fixture deferred; positive "
                      "assertion in handoff_child_defers_via_sentinel_exit_code") {}

}  // namespace zell::scenarios
