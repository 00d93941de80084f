#pragma once

namespace zell::test {

// Whether standard output is a terminal (colours are used there when asked for "auto").
bool stdout_is_terminal() noexcept;

}  // namespace zell::test
