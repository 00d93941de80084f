#include "harness/run_state.h"

#include <algorithm>
#include <string>
#include <utility>

#include "harness/reporters/human_report.h"
#include "harness/output_capture.h"
#include "harness/selection.h"
#include "runner/interrupt.h"

namespace zell::harness {

Run::Run(const Options& options, std::vector<const TestEntry*> order, Report& report,
         std::chrono::milliseconds long_running)
    : options_(options), order_(std::move(order)), report_(report),
      running_(order_.size(), false), long_running_(long_running),
      started_at_(order_.size()), told_long_(order_.size(), false) {}

void Run::start(std::string_view suite_name, std::span<const ReportProperty> properties) {
  deliver([&](Reporter& r) { r.suite_started(RunStart{order_.size(), suite_name, properties}); });
}

void Run::work() {
  for (;;) {
    std::optional<std::size_t> i;
    {
      const std::lock_guard lock(mutex_);
      i = take_next();
    }
    if (!i) break;
    deliver([&](Reporter& r) { r.test_started(order_[*i]->name); });
    // Short of memory, even describing a result can throw: such a result counts as a failure
    // that could not be recorded, never as a pass and never as an end of the process.
    std::optional<TestResult> result;
    try {
      result = run_or_skip(*order_[*i]);
    } catch (...) {
    }
    std::optional<TestResult> shown;
    {
      const std::lock_guard lock(mutex_);
      if (ended_) break;  // reported as still running already
      shown = record(*i, std::move(result));
    }
    if (shown) deliver([&](Reporter& r) { r.test_finished(*shown); });
  }
  const std::lock_guard lock(mutex_);
  ++workers_done_;
  changed_.notify_all();
}

std::optional<std::size_t> Run::take_next() {
  if (stopping_ || next_ >= order_.size()) return std::nullopt;
  const std::size_t i = next_++;
  running_[i] = true;
  started_at_[i] = std::chrono::steady_clock::now();
  changed_.notify_all();  // the wait for the workers looks at its start
  return i;
}

std::optional<TestResult> Run::record(std::size_t i, std::optional<TestResult> result) {
  running_[i] = false;
  if (result) {
    try {
      mark_stopped(*order_[i], *result);
      TestResult shown = *result;
      count(std::move(*result));
      return shown;
    } catch (...) {
    }
  }
  ++summary_.failed;
  ++unrecorded_;
  return std::nullopt;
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
    } else if (const auto due = next_long_running()) {
      if (changed_.wait_until(lock, *due) == std::cv_status::timeout) {
        const std::vector<const TestEntry*> long_running = take_long_running();
        lock.unlock();
        const auto seconds = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(long_running_).count());
        for (const TestEntry* e : long_running) {
          deliver([&](Reporter& r) { r.test_running_long(e->name, seconds); });
        }
        lock.lock();
      }
    } else {
      changed_.wait(lock);
    }
  }
}

std::optional<std::chrono::steady_clock::time_point> Run::next_long_running() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (!running_[i] || told_long_[i]) continue;
    const auto due = started_at_[i] + long_running_;
    if (!next || due < *next) next = due;
  }
  return next;
}

std::vector<const TestEntry*> Run::take_long_running() {
  std::vector<const TestEntry*> due;
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (!running_[i] || told_long_[i] || now < started_at_[i] + long_running_) continue;
    told_long_[i] = true;
    due.push_back(order_[i]);
  }
  return due;
}

void Run::fail_whole(std::string reason) {
  const std::lock_guard lock(mutex_);
  whole_failure_ = std::move(reason);
}

void Run::end(std::size_t filtered_out, double seconds) {
  std::vector<TestResult> still_running;
  Summary summary;
  Written written;
  ReportDeadline deadline;
  {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (!running_[i] || !interrupt_) continue;
      TestResult result;
      result.name = std::string(order_[i]->name);
      result.outcome = Outcome::interrupted;
      result.message = "interrupted by " + interrupt_->name + "; still running after " +
                       std::to_string(kInterruptGrace.count()) + " s";
      result.location = declared_at(*order_[i]);
      still_running.push_back(result);
      count(std::move(result));
    }
    summary = summary_;
    summary.filtered_out = filtered_out;
    summary.seconds = seconds;
    const auto by_name = [](const TestResult& a, const TestResult& b) { return a.name < b.name; };
    std::sort(failures_.begin(), failures_.end(), by_name);
    std::sort(successes_.begin(), successes_.end(), by_name);
    written = written_;
    if (!whole_failure_.empty()) summary.error = whole_failure_;
    if (interrupt_) {
      summary.error = "interrupted by " + interrupt_->name;
      // A worker may still be in a write that never returns: the end does not wait for it.
      deadline = std::chrono::steady_clock::now() + kStuckStreamWait;
    }
    ended_ = true;  // workers record nothing more, so what is reported below stays as it is
  }
  for (const TestResult& result : still_running) {
    report_.send([&](Reporter& r) { r.test_finished(result); }, deadline);
  }
  // A stream that fails on its end still reaches the ones after it.
  report_.end(
      written,
      [&](Reporter& r, const Written& so_far) {
        Summary shown = summary;
        if (!so_far) shown.error = describe(so_far.error());
        r.suite_finished(RunEnd{shown, failures_, successes_});
      },
      deadline);
  const std::lock_guard lock(mutex_);
  if (written_) written_ = std::move(written);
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
  if (took >= limits.critical) {
    result.time_mark = TimeMark::critical;
  } else if (took >= limits.warn) {
    result.time_mark = TimeMark::warn;
  }
  if (options_.ensure_time && result.outcome == Outcome::ok &&
      result.time_mark == TimeMark::critical) {
    result.outcome = Outcome::failed;
    result.time_limit_exceeded = true;
  }
  return result;
}

// A result of an entry that the interrupt, or a report that could not be written, stopped fails
// for that, whatever it was.
void Run::mark_stopped(const TestEntry& entry, TestResult& result) const {
  if (result.outcome == Outcome::ignored) return;
  const auto among = [&entry](const std::vector<const TestEntry*>& entries) {
    return std::find(entries.begin(), entries.end(), &entry) != entries.end();
  };
  std::string why;
  Outcome outcome = Outcome::failed;
  if (interrupt_ && among(interrupted_)) {
    why = "interrupted by " + interrupt_->name;
    outcome = Outcome::interrupted;
  } else if (!written_ && among(stopped_)) {
    why = "stopped: " + describe(written_.error());
  } else {
    return;
  }
  result.message = why + (result.outcome == Outcome::failed ? "; " + result.message : "");
  result.outcome = outcome;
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
    case Outcome::interrupted:
      ++summary_.interrupted;
      failures_.push_back(std::move(result));
      break;
  }
}

void Run::deliver(const ReportEvent& event) {
  Written written;
  try {
    written = report_.send(event);
  } catch (...) {  // short of memory: the event is not shown, the run goes on
  }
  if (!written) stop_for(std::move(written).error());
}

// A report that cannot be written stops the run: nothing more starts, and the children of the
// scenarios that run are ended, so that those end (and remove their sandboxes) now rather than
// when their tool would have finished.
void Run::stop_for(WriteFailure failure) {
  {
    const std::lock_guard lock(mutex_);
    if (!written_) return;
    written_ = std::move(failure);
    stopping_ = true;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (running_[i]) stopped_.push_back(order_[i]);
    }
    changed_.notify_all();
  }
  runner::interrupt_runs();
}

}  // namespace zell::harness
