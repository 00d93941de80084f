// One run of the selected entries: what its workers share, under one lock, which is never held
// while the report is written (the streams have locks of their own). Workers take entries in
// order and report each result; an interrupt, or a report that cannot be written, stops every
// child and lets nothing more start; the end reports what is left (entries still running after
// an interrupt, as interrupted).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/interrupt_watch.h"
#include "harness/options.h"
#include "harness/report_channel.h"
#include "harness/report_files.h"
#include "harness/reporters/reporter.h"
#include "harness/types.h"

namespace zell::harness {

// How long an interrupted run waits for its scenarios to stop before it reports without them.
inline constexpr std::chrono::seconds kInterruptGrace{5};
// How long the end of an interrupted run waits for a report stream that another thread's write
// holds (a pipe whose reader stopped reading) before it leaves that stream as it is.
inline constexpr std::chrono::seconds kStuckStreamWait{1};
static_assert(kInterruptGrace + kStuckStreamWait < kInterruptStopLimit,
              "an interrupted run ends by itself before the interrupt watch ends it");

class Run {
 public:
  // `long_running`: after how long a scenario that still runs is told as running long.
  Run(const Options& options, std::vector<const TestEntry*> order, Report& report,
      std::chrono::milliseconds long_running);

  void start(std::string_view suite_name, std::span<const ReportProperty> properties);

  // Takes entries and runs them until none is left or the run stops.
  void work();

  // From the interrupt watch: stop every child, start nothing more.
  void interrupt(const Interrupt& what);

  // Waits until `workers` workers are done, or, after an interrupt, at most kInterruptGrace;
  // true when every worker is done. Meanwhile it reports each entry that runs longer than the
  // run's long-running time, once.
  bool wait_for(std::size_t workers);

  // Reports the end of the run; entries still running (after an interrupt) as interrupted.
  // After an interrupt a stream still held by a write of another thread is left as it is.
  void end(std::size_t filtered_out, double seconds);

  // The run fails as a whole for `reason` (SuiteInfo::end_check, --no-tests=fail), whatever its
  // scenarios did, and the reports say why; before end().
  void fail_whole(std::string reason);

  const std::optional<Interrupt>& interrupted() const { return interrupt_; }
  const std::vector<const TestEntry*>& interrupted_entries() const { return interrupted_; }
  bool failed() const { return summary_.failed > 0 || !whole_failure_.empty(); }
  std::size_t unrecorded() const { return unrecorded_; }
  std::size_t not_started() const { return order_.size() - std::min(next_, order_.size()); }
  Written& written() { return written_; }

 private:
  // Under the lock: the next entry to run, marked running; none when the run stops.
  std::optional<std::size_t> take_next();
  // Under the lock: records the result of entry `i`, or a failure that could not be recorded;
  // the result as the report shows it.
  std::optional<TestResult> record(std::size_t i, std::optional<TestResult> result);
  TestResult run_or_skip(const TestEntry& entry);
  TestResult run_timed(const TestEntry& entry);
  void mark_stopped(const TestEntry& entry, TestResult& result) const;
  void count(TestResult result);
  // Under the lock: when the next entry that runs reaches the long-running time, if any does.
  std::optional<std::chrono::steady_clock::time_point> next_long_running() const;
  // Under the lock: the entries that have reached it and were not told yet, marked told.
  std::vector<const TestEntry*> take_long_running();
  // Not under the lock: `event` to the report; a failure to write stops the run.
  void deliver(const ReportEvent& event);
  void stop_for(WriteFailure failure);

  const Options& options_;
  const std::vector<const TestEntry*> order_;
  Report& report_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> running_;
  const std::chrono::milliseconds long_running_;
  std::vector<std::chrono::steady_clock::time_point> started_at_;
  std::vector<bool> told_long_;
  std::size_t next_ = 0;
  std::size_t workers_done_ = 0;
  bool stopping_ = false;
  bool ended_ = false;
  Summary summary_;
  std::size_t unrecorded_ = 0;  // failed or finished without a result that could be reported
  std::vector<TestResult> failures_;
  std::vector<TestResult> successes_;
  Written written_;  // the report's writes so far
  std::optional<Interrupt> interrupt_;
  std::string whole_failure_;  // why the run fails as a whole, or empty
  std::chrono::steady_clock::time_point interrupted_at_;
  std::vector<const TestEntry*> interrupted_;
  std::vector<const TestEntry*> stopped_;  // running when a report stream failed
};

}  // namespace zell::harness
