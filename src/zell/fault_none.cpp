// The ordinary build: no fault.
#include "zell/fault.h"

namespace zell::tool {

const Fault active_fault = Fault::none;

}  // namespace zell::tool
