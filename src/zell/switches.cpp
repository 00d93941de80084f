/*
 * A switch that is unset, empty or set to other text, such as "true", counts as off.
 */
#include "zell/switches.h"

#include <string>

#include "handoff/contract.h"

namespace zell::tool {

bool switch_on(const platform::Environment& env, std::string_view name) {
  const auto v = platform::find_env(env, std::string(name));
  return v && *v == contract::kSwitchOn;
}

}  // namespace zell::tool
