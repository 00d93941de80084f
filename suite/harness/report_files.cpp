/*
 * Turns the state of a C stream into a checked result: a flush brings out what is still buffered,
 * and the stream's error flag, which stays set, tells of earlier writes that failed. Failures end
 * up either in a `Written`, which keeps the first one, or as a line on standard error with an exit
 * status.
 */
#include "harness/report_files.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "harness/exit_status.h"
#include "text/quote.h"

namespace zell::harness {

void note_write_failure(Written& written, std::FILE* stream, std::string what) {
  if (!written || stream == nullptr || std::ferror(stream) == 0) return;
  written = WriteFailure{std::move(what), errno};
}

std::string describe(const WriteFailure& failure) {
  return "cannot write the report to " + failure.what + ": " +
         (failure.error != 0 ? std::strerror(failure.error) : "write error");
}

int report_write_failure(const WriteFailure& failure) {
  std::fprintf(stderr, "error: %s\n", describe(failure).c_str());
  return kFailedRunExitStatus;
}

int finish_standard_output() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  return report_write_failure({"standard output", errno});
}

int write_standard_output(std::string_view text) {
  // The count is not looked at: a short write sets the stream's error flag, which
  // finish_standard_output checks.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return finish_standard_output();
}

std::string log_file_name(const std::string& path) {
  return "the log file " + text::quoted(std::string_view(path));
}

// Close-on-exec ("e", POSIX) or not inheritable ("N", the Windows C runtime): a tool the run
// starts must never reach the report through a descriptor of its own.
#ifdef _WIN32
constexpr const char* kLogFileMode = "wbN";
#else
constexpr const char* kLogFileMode = "wbe";
#endif

LogFile open_log_file(const std::string& path) {
  LogFile file(std::fopen(path.c_str(), kLogFileMode), &std::fclose);
  if (!file) {
    // Saved first, since building and printing the message may change errno.
    const int error = errno;
    std::fprintf(stderr, "error: cannot write %s: %s\n", log_file_name(path).c_str(),
                 std::strerror(error));
  }
  return file;
}

void close_log_file(LogFile file, const std::string& path, Written& written) {
  // `file` must hold a stream. It is released so that fclose is called once, here, where its
  // result can be seen; the deleter would drop it.
  std::FILE* stream = file.release();
  const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  const int flush_error = errno;
  // fclose stands first in the condition so that the stream is closed even when the flush failed;
  // that flush's error is then the one reported, not what fclose left in errno.
  if (std::fclose(stream) != 0 || !flushed) {
    if (written) written = WriteFailure{log_file_name(path), flushed ? errno : flush_error};
  }
}

}  // namespace zell::harness
