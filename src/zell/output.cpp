#include "zell/output.h"

#include <cerrno>

#include "platform/output_descriptor.h"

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
    // A reader that has stopped reading must not keep a process that was asked to end: the
    // check above gives up.
    const auto got = platform::write_some(fd_, pending_.data() + done, n - done);
    if (got.again) continue;
    if (got.error != 0) {
      failure_ = std::error_code(got.error, std::generic_category());
      pending_.clear();
      return false;
    }
    done += got.written;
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
