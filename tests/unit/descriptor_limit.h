// Descriptors for tests that run a process out of them (POSIX).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace zell::unit_test {

// The descriptor the next open would get.
inline int lowest_free_descriptor() {
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

// While alive, this process may open only `more` descriptors beyond those it has open (below
// the lowest free one); the limit of before comes back at the end. `set` tells whether it took.
class DescriptorsLeft {
 public:
  explicit DescriptorsLeft(int more) {
    const int lowest = lowest_free_descriptor();
    if (lowest < 0 || ::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    rlimit capped = before_;
    capped.rlim_cur = static_cast<rlim_t>(lowest + more);
    set = ::setrlimit(RLIMIT_NOFILE, &capped) == 0;
  }
  DescriptorsLeft(const DescriptorsLeft&) = delete;
  DescriptorsLeft& operator=(const DescriptorsLeft&) = delete;
  ~DescriptorsLeft() {
    if (set) ::setrlimit(RLIMIT_NOFILE, &before_);
  }

  bool set = false;

 private:
  rlimit before_{};
};

}  // namespace zell::unit_test
