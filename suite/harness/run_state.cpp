#include "harness/run_state.h"

#include <algorithm>
#include <string>
#include <utility>

#include "harness/human_report.h"
#include "harness/output_capture.h"
#include "harness/selection.h"
#include "runner/interrupt.h"

namespace zell::test {

Run::Run(const Options& options, std::vector<const TestEntry*> order, Reporter& reporter,
         std::FILE* logfile)
    : options_(options), order_(std::move(order)), reporter_(reporter), logfile_(logfile),
      running_(order_.size(), false) {}

void Run::start(std::string_view suite_name, std::span<const ReportProperty> properties) {
  const std::lock_guard lock(mutex_);
  reporter_.suite_started(RunStart{order_.size(), suite_name, properties});
  check_streams();
}

void Run::work() {
  for (;;) {
    std::optional<std::size_t> i;
    {
      const std::lock_guard lock(mutex_);
      i = take_next();
    }
    if (!i) break;
    // Short of memory, even describing a result can throw: such a result counts as a failure
    // that could not be recorded, never as a pass and never as an end of the process.
    std::optional<TestResult> result;
    try {
      result = run_or_skip(*order_[*i]);
    } catch (...) {
    }
    const std::lock_guard lock(mutex_);
    if (ended_) break;  // reported as still running already
    record(*i, std::move(result));
  }
  const std::lock_guard lock(mutex_);
  ++workers_done_;
  changed_.notify_all();
}

std::optional<std::size_t> Run::take_next() {
  if (stopping_ || next_ >= order_.size()) return std::nullopt;
  const std::size_t i = next_++;
  running_[i] = true;
  reporter_.test_started(order_[i]->name);
  check_streams();
  return i;
}

void Run::record(std::size_t i, std::optional<TestResult> result) {
  running_[i] = false;
  bool recorded = result.has_value();
  if (recorded) {
    try {
      finish(*order_[i], std::move(*result));
    } catch (...) {
      recorded = false;
    }
  }
  if (!recorded) {
    ++summary_.failed;
    ++unrecorded_;
  }
}

void Run::interrupt(const Interrupt& what) {
  runner::interrupt_runs();
  const std::lock_guard lock(mutex_);
  if (interrupt_) return;
  interrupt_ = what;
  interrupted_at_ = std::chrono::steady_clock::now();
  stopping_ = true;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (running_[i]) interrupted_.push_back(order_[i]);
  }
  std::fprintf(stderr,
               "\ninterrupted by %s: stopping %zu running %s; interrupt again to stop at once\n",
               what.name.c_str(), interrupted_.size(),
               interrupted_.size() == 1 ? "scenario" : "scenarios");
  std::fflush(stderr);
  changed_.notify_all();
}

bool Run::wait_for(std::size_t workers) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (workers_done_ >= workers) return true;
    if (interrupt_) {
      if (changed_.wait_until(lock, interrupted_at_ + kInterruptGrace) ==
              std::cv_status::timeout &&
          workers_done_ < workers) {
        return false;
      }
    } else {
      changed_.wait(lock);
    }
  }
}

void Run::end(std::size_t filtered_out, double seconds) {
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (!running_[i]) continue;
    TestResult result;
    result.name = std::string(order_[i]->name);
    result.outcome = Outcome::failed;
    result.message = "interrupted by " + interrupt_->name + "; still running after " +
                     std::to_string(kInterruptGrace.count()) + " s";
    result.location = declared_at(*order_[i]);
    finish(*order_[i], std::move(result));
  }
  Summary summary = summary_;
  summary.filtered_out = filtered_out;
  summary.seconds = seconds;
  const auto by_name = [](const TestResult& a, const TestResult& b) { return a.name < b.name; };
  std::sort(failures_.begin(), failures_.end(), by_name);
  std::sort(successes_.begin(), successes_.end(), by_name);
  reporter_.suite_finished(RunEnd{summary, failures_, successes_});
  check_streams();
  ended_ = true;
}

TestResult Run::run_or_skip(const TestEntry& entry) {
  if (skipped_as_ignored(entry, options_) || !options_.run_tests) {
    TestResult result;
    result.name = std::string(entry.name);
    result.outcome = Outcome::ignored;
    if (entry.ignored) result.message = std::string(entry.ignore_reason.value_or(""));
    return result;
  }
  TestResult result = run_timed(entry);
  if (options_.nocapture && result.outcome == Outcome::failed && !result.time_limit_exceeded) {
    // As libtest shows a panic: on standard error, when it happens.
    const std::string text = terminal_safe(failure_text(result));
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  return result;
}

// The entry's result with its time marked against the limits, and failed for its time alone
// under --ensure-time.
TestResult Run::run_timed(const TestEntry& entry) {
  TestResult result = run_captured(entry, !options_.nocapture, options_.show_output);
  const auto& limits = options_.time_limits;
  const auto took = std::chrono::duration<double>(result.seconds);
  if (took > limits.critical) {
    result.time_mark = TimeMark::critical;
  } else if (took > limits.warn) {
    result.time_mark = TimeMark::warn;
  }
  if (options_.ensure_time && result.outcome == Outcome::ok &&
      result.time_mark == TimeMark::critical) {
    result.outcome = Outcome::failed;
    result.time_limit_exceeded = true;
  }
  return result;
}

// Under the lock.
void Run::finish(const TestEntry& entry, TestResult result) {
  mark_interrupted(entry, result);
  reporter_.test_finished(result);
  count(std::move(result));
  check_streams();
}

// A result of an entry the interrupt stopped fails for the interrupt, whatever it was.
void Run::mark_interrupted(const TestEntry& entry, TestResult& result) const {
  if (!interrupt_ || result.outcome == Outcome::ignored ||
      std::find(interrupted_.begin(), interrupted_.end(), &entry) == interrupted_.end()) {
    return;
  }
  result.message = "interrupted by " + interrupt_->name +
                   (result.outcome == Outcome::failed ? "; " + result.message : "");
  result.outcome = Outcome::failed;
  result.time_limit_exceeded = false;
  if (result.location.empty()) result.location = declared_at(entry);
}

// Under the lock: the result in the summary, kept when the end of the run shows it.
void Run::count(TestResult result) {
  switch (result.outcome) {
    case Outcome::ok:
      ++summary_.passed;
      if (options_.show_output) successes_.push_back(std::move(result));
      break;
    case Outcome::ignored: ++summary_.ignored; break;
    case Outcome::failed:
      ++summary_.failed;
      failures_.push_back(std::move(result));
      if (options_.fail_fast) stopping_ = true;
      break;
  }
}

// Under the lock: a report that cannot be written stops the run.
void Run::check_streams() {
  note_write_failure(write_failure_, stdout, "standard output");
  if (logfile_ != nullptr) {
    note_write_failure(write_failure_, logfile_, log_file_name(*options_.logfile));
  }
  if (write_failure_) stopping_ = true;
}

}  // namespace zell::test
