// How a run keeps a child's output: internal to the process runners (process_posix.cpp,
// process_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zell::runner::detail {

// One stream as the run keeps it: the first `limit` bytes, and a count of the rest.
struct Capture {
  explicit Capture(std::size_t keep_at_most) : limit(keep_at_most) {}

  void append(const char* data, std::size_t n) noexcept {
    const std::size_t room = limit - bytes.size();
    const std::size_t keep = n < room ? n : room;
    try {
      if (bytes.size() + keep > bytes.capacity()) {
        // Grown by hand, so that the capacity never overshoots the limit.
        const std::size_t doubled = bytes.capacity() * 2;
        const std::size_t wanted = doubled > bytes.size() + keep ? doubled : bytes.size() + keep;
        bytes.reserve(wanted < limit ? wanted : limit);
      }
      bytes.append(data, keep);
    } catch (...) {
      // Out of memory: keep what is there and count the rest like bytes beyond the limit.
      limit = bytes.size();
      dropped += n;
      return;
    }
    dropped += n - keep;
  }

  std::string bytes;
  std::uint64_t dropped = 0;
  std::size_t limit;
  // Set by the reader that saw the end of the stream. A stream left unset was cut short: when
  // the run's grace was over and its reader took what was in the pipe, a process the child
  // started still held it open (the run stops that process only after its readers are done).
  bool reached_end = false;
};

}  // namespace zell::runner::detail
