/*
 * Uses the Windows C runtime to detect a character device on standard output.
 */
#include <io.h>

#include <cstdio>

#include "harness/terminal.h"

namespace zell::test {

bool stdout_is_terminal() noexcept { return _isatty(_fileno(stdout)) != 0; }

}  // namespace zell::test
