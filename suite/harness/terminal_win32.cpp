/*
 * Works on the C runtime descriptors behind stdout and stderr; _isatty promises only nonzero,
 * hence the comparison.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "harness/terminal.h"

namespace zell::harness {

bool stdout_is_terminal() noexcept { return _isatty(_fileno(stdout)) != 0; }

void use_binary_output() noexcept {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace zell::harness
