// The agent session a perch belongs to.
#pragma once

#include <optional>
#include <string>

#include "zell/invocation.h"

namespace zell::tool {

// The session id a perch records: `given` when set, else ZELL_SESSION_ID when set and not empty,
// else one made up of the tool's pid and the time ("zell-{pid}-{timestamp}").
std::string session_id_for(const Invocation& inv,
                           const std::optional<std::string>& given = std::nullopt);

}  // namespace zell::tool
