// The switches: variables that turn a behaviour of the tool on when set to "1".
#pragma once

#include <string_view>

#include "platform/exec.h"

namespace zell::tool {

// True when the switch `name` is set to exactly "1".
bool switch_on(const platform::Environment& env, std::string_view name);

}  // namespace zell::tool
