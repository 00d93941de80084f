/*
 * Asks isatty about standard output; POSIX streams already write bytes unchanged.
 */
#include <unistd.h>

#include <cstdio>

#include "harness/terminal.h"

namespace zell::harness {

bool stdout_is_terminal() noexcept { return isatty(fileno(stdout)) == 1; }

void use_binary_output() noexcept {}

}  // namespace zell::harness
