// The tool's standard output and standard error. Two promises that std::cout and std::cerr do not
// keep:
//  - a line reaches its descriptor with one write call, so the lines of tools that share a stream
//    (a hook runner's stderr, say) never interleave inside a line;
//  - a write that fails is remembered with the system's reason, so that a command whose output
//    was lost ends with that reason and a non-zero status instead of a silent success.
#pragma once

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>

namespace zell::tool {

// A stream buffer over a file descriptor. What is written is kept until a line is complete (or
// the stream is flushed), then everything up to the last newline goes out in one write call
// (several only when the system takes part of it). After the first failed write nothing more is
// written; the failure stays.
class DescriptorBuf : public std::streambuf {
 public:
  explicit DescriptorBuf(int fd) noexcept : fd_(fd) {}
  DescriptorBuf(const DescriptorBuf&) = delete;
  DescriptorBuf& operator=(const DescriptorBuf&) = delete;
  ~DescriptorBuf() override;

  // Why the first write that failed failed, or an empty code.
  std::error_code failure() const noexcept { return failure_; }

  // Marks the failure as reported, so that it is reported once; false when there was none or it
  // was reported already.
  bool claim_failure() noexcept;

  // While set, a write that a signal interrupts gives up, as a failed write with EINTR, when
  // `stop()` says so; otherwise an interrupted write goes on. Cleared with nullptr.
  void set_stop(bool (*stop)() noexcept) noexcept { stop_ = stop; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes out the first `n` bytes of what is pending. False after a failure.
  bool write_out(std::size_t n);
  bool write_complete_lines();

  int fd_;
  std::string pending_;
  std::error_code failure_;
  bool claimed_ = false;
  bool (*stop_)() noexcept = nullptr;
};

// The reason writing to `out` failed, once: the system's reason when `out` writes to a
// descriptor, a plain "write failed" for other streams that went bad. None when `out` has not
// failed, or when its failure was reported already.
std::optional<std::string> take_write_failure(std::ostream& out);

// Writes `line` and flushes. True when it was written in full.
bool put_line(std::ostream& out, const std::string& line);

}  // namespace zell::tool
