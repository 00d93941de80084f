/*
 * Decides from a passed-in environment whether a switch is on.
 */
#include "zell/switches.h"

#include <string>

#include "handoff/contract.h"
#include "zell/fault.h"

namespace zell::tool {

bool switch_on(const platform::Environment& env, std::string_view name) {
  const auto v = platform::find_env(env, std::string(name));
  if (fault_is(Fault::switch_any_value_on)) return v && !v->empty();
  // Unset, empty or "true" all count as off.
  return v && *v == contract::kSwitchOn;
}

}  // namespace zell::tool
