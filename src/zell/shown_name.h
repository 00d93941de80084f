// Names read from the disk, as they may be shown on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zell::tool {

// A perch directory name as it may be shown on a terminal: as it is when it holds only printable
// text, else as a JSON string with every control character and every non-ASCII character escaped.
std::string shown_name(std::string_view name);

}  // namespace zell::tool
