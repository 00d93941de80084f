// The process's standard streams at its start.
#pragma once

#include <string>

#include "base/expected.h"

namespace zell::platform {

// How the null device is opened on a closed standard stream.
enum class NullAccess {
  read_write,  // writes vanish, as Rust's runtime has it
  read_only,   // writes still fail (EBADF): for a program that must not take lost output for sent
};

// Opens the null device on each of standard input, output and error that is closed, as Rust's
// runtime does before main: so that the next file the program opens cannot take descriptor 1 (or
// 0, 2) and receive what is meant for that stream. Call it first thing, before any file is
// opened. The error is the system's description of why the null device could not be opened.
// On Windows it does nothing, as Rust's runtime there: the C runtime keeps descriptors 0 to 2
// for the standard streams even when the process was given none, so no file can take them.
base::Expected<void, std::string> open_null_on_closed_standard_streams(
    NullAccess access = NullAccess::read_write);

}  // namespace zell::platform
