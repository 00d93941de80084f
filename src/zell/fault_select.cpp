// A faulty build for tests/mutation: the fault named by ZELL_FAULT.
#include "zell/fault.h"

#ifndef ZELL_FAULT
#error "ZELL_FAULT must name a member of zell::tool::Fault"
#endif

namespace zell::tool {

const Fault active_fault = Fault::ZELL_FAULT;

}  // namespace zell::tool
