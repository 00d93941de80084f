// An open file descriptor with one owner, which closes it. POSIX only.
#pragma once

#include <system_error>
#include <utility>

#include "base/expected.h"

namespace zell::platform {

class Descriptor {
 public:
  Descriptor() noexcept = default;
  // Takes `fd` over; a negative one (a failed open) holds nothing.
  explicit Descriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }

  // The descriptor, or -1 when it holds none.
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Closes it now, if it holds one, and ignores what close reports.
  void reset() noexcept;
  // Closes it now: done, or the error close reports (a failed close can mean lost data);
  // errc::bad_file_descriptor when it holds none.
  base::Expected<void, std::error_code> close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace zell::platform
