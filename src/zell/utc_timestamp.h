// The time as the tool records it.
#pragma once

#include <string>

namespace zell::tool {

// UTC now as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_timestamp_now();

}  // namespace zell::tool
