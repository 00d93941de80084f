// The exit status of a harness run, as libtest's: 0 when every selected entry passed, this one
// otherwise (an entry failed, an option was invalid, the listing or the report could not be
// written); after an interrupt, the interrupt's own (128 plus the signal's number, 130 on
// Windows).
#pragma once

namespace zell::harness {

inline constexpr int kFailedRunExitStatus = 101;

}  // namespace zell::harness
