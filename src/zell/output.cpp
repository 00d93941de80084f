#include "zell/output.h"

#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace zell::tool {

DescriptorBuf::~DescriptorBuf() { (void)write_out(pending_.size()); }

bool DescriptorBuf::claim_failure() noexcept {
  if (!failure_ || claimed_) return false;
  claimed_ = true;
  return true;
}

DescriptorBuf::int_type DescriptorBuf::overflow(int_type c) {
  if (failure_) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_.push_back(traits_type::to_char_type(c));
  if (c == '\n' && !write_complete_lines()) return traits_type::eof();
  return c;
}

std::streamsize DescriptorBuf::xsputn(const char* s, std::streamsize n) {
  if (failure_) return 0;
  pending_.append(s, static_cast<std::size_t>(n));
  return write_complete_lines() ? n : 0;
}

int DescriptorBuf::sync() { return write_out(pending_.size()) ? 0 : -1; }

bool DescriptorBuf::write_complete_lines() {
  const auto last = pending_.rfind('\n');
  return last == std::string::npos || write_out(last + 1);
}

bool DescriptorBuf::write_out(std::size_t n) {
  if (failure_) return false;
  std::size_t done = 0;
  while (done < n) {
    // A write that a signal interrupted after part of it went out returns that part; the rest is
    // not begun once a stop was asked for.
    if (stop_ != nullptr && stop_()) {
      failure_ = std::error_code(EINTR, std::generic_category());
      pending_.clear();
      return false;
    }
    const std::size_t want = n - done;
#ifdef _WIN32
    const int got = ::_write(fd_, pending_.data() + done,
                             static_cast<unsigned>(want < INT_MAX ? want : INT_MAX));
#else
    ssize_t got = ::write(fd_, pending_.data() + done, want);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking by whoever shares it: wait until it takes more.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0) continue;
    }
    // A reader that has stopped reading must not keep a process that was asked to end: the
    // check above gives up.
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got <= 0) {
      failure_ = std::error_code(got < 0 ? errno : EIO, std::generic_category());
      pending_.clear();
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  pending_.erase(0, n);
  return true;
}

std::optional<std::string> take_write_failure(std::ostream& out) {
  out.flush();
  if (auto* buf = dynamic_cast<DescriptorBuf*>(out.rdbuf())) {
    if (!buf->claim_failure()) return std::nullopt;
    return buf->failure().message();
  }
  if (out.good()) return std::nullopt;
  return "write failed";
}

bool put_line(std::ostream& out, const std::string& line) {
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
  return out.good();
}

}  // namespace zell::tool
