// Writing to an output descriptor of the process (standard output, standard error), and readying
// them for what the tool writes. One header, one implementation file per platform
// (output_descriptor_posix.cpp, output_descriptor_win32.cpp).
#pragma once

#include <cstddef>

namespace zell::platform {

// What one write call did.
struct WriteOutcome {
  std::size_t written = 0;  // bytes that went out
  int error = 0;            // when none went out and no retry helps: the errno (EIO for none)
  bool again = false;       // none went out, but the write may be made again now
};

// Writes up to `size` bytes of `data` to `fd` with one write call. `again` when a signal
// interrupted it before anything went out; POSIX: also once a descriptor left non-blocking by
// whoever shares it takes more (this waits for that). Windows: at most INT_MAX bytes a call.
WriteOutcome write_some(int fd, const char* data, std::size_t size);

// Readies standard output and error for the tool's writes. POSIX: a write past the file size
// limit (ulimit -f) fails with "File too large" instead of killing the process (SIGXFSZ
// ignored). Windows: bytes go out as written (binary mode: no "\n" -> "\r\n").
void prepare_output_descriptors();

}  // namespace zell::platform
