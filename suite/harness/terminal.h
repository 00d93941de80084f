#pragma once

namespace zell::harness {

// Whether standard output is a terminal (colours are used there when asked for "auto").
bool stdout_is_terminal() noexcept;

// Makes standard output and standard error write their bytes unchanged (Windows would otherwise
// turn each "\n" into "\r\n"); nothing to do elsewhere.
void use_binary_output() noexcept;

}  // namespace zell::harness
