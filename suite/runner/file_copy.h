// Copying an executable so that it can be started right away.
#pragma once

#include <filesystem>
#include <system_error>

#include "base/expected.h"

namespace zell::runner {

// Copies the file `from` to `to` (replacing a file there) with its permissions, such that no
// process started at the same time on another thread inherits a handle of the new file: such a
// handle, open for writing, would make starting the copy fail ("text file busy") for as long as
// that process lives. Done, or the system's error.
// The copy is written to a new file beside `to` and renamed over it when complete: a failed copy
// leaves `to` as it was and no partial file, and a link at `to` is replaced, not written through.
// A copy onto `from` itself (also through another name of the same file) fails with
// errc::invalid_argument and changes nothing.
// POSIX: the copy is written through a close-on-exec descriptor. Windows: handles are not
// inheritable unless asked for, so the ordinary file copy serves.
base::Expected<void, std::error_code> copy_executable(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

}  // namespace zell::runner
