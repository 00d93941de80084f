/*
 * Holds the part of a run that does not depend on the platform: its error texts, the bookkeeping
 * of the two reader threads, and the outer catch that turns exceptions into a failure to start.
 * Each reader counts itself in done_ under mutex_ once its drain returns, and finish_within waits
 * for that count. The mutex does not cover the captures, so output must come after join.
 */
#include "runner/process_steps.h"

#include <new>

#include "text/quote.h"

namespace zell::runner {

std::string working_directory_error(const std::filesystem::path& dir, const std::string& reason) {
  return "cannot enter the working directory " + text::quoted(dir) + ": " + reason;
}

}  // namespace zell::runner

namespace zell::runner::detail {

ProcessError interrupted_error() {
  return {ProcessErrorKind::kInterrupted, kInterruptedDescription};
}

ProcessError thread_error(std::error_code error) {
  return {ProcessErrorKind::kThread, "cannot create a thread: " + error.message()};
}

bool StreamReaders::finish_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Needs both readers started: with only one, the count stays below 2 and the wait runs to its
  // limit.
  return changed_.wait_for(lock, limit, [&] { return done_ == 2; });
}

void StreamReaders::join() noexcept {
  for (auto* t : {&out_thread_, &err_thread_}) {
    // A thread never started or already joined is not joinable, so the destructor can repeat this
    // call.
    if (t->joinable()) t->join();
  }
}

ProcessOutput StreamReaders::output(int exit_code, bool timed_out,
                                    std::optional<AbnormalEnd> abnormal_end) {
  ProcessOutput output;
  output.exit_code = timed_out ? 1 : exit_code;
  if (!timed_out) output.abnormal_end = abnormal_end;
  // Cut when the reader stopped before end of stream, as when woken while a descendant held the
  // pipe.
  output.stdout_cut = !out_.reached_end;
  output.stderr_cut = !err_.reached_end;
  // Moves the bytes out, so call this once per run.
  output.stdout_bytes = std::move(out_.bytes);
  output.stderr_bytes = std::move(err_.bytes);
  output.timed_out = timed_out;
  output.stdout_dropped = out_.dropped;
  output.stderr_dropped = err_.dropped;
  return output;
}

void StreamReaders::finished() {
  std::lock_guard lock(mutex_);
  ++done_;
  changed_.notify_all();
}

Expected<ProcessOutput> run_reporting_exceptions(
    const ProcessSpec& spec, Expected<ProcessOutput> (*run_child)(const ProcessSpec&),
    std::string (*program_text)(const std::filesystem::path&)) {
  // std::bad_alloc derives from std::exception, so its handler must come first.
  try {
    return run_child(spec);
  } catch (const std::bad_alloc&) {
    // Only the preparations before the child starts allocate without a net of their own.
    return ProcessError{ProcessErrorKind::kStart,
                        "cannot start " + program_text(spec.program) + ": out of memory"};
  } catch (const std::exception& e) {
    return ProcessError{ProcessErrorKind::kStart,
                        "cannot start " + program_text(spec.program) + ": " + e.what()};
  }
}

}  // namespace zell::runner::detail
