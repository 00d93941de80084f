// The report's streams, standard output and the log file, each with the reporter that writes to
// it and a lock of its own, held only while that reporter writes. A write that blocks (a pipe
// whose reader stopped reading) holds that one stream, never the run: an interrupt still stops
// the run, and the other stream still gets its events and its end. Each event has a turn, taken
// as it is sent, and every stream writes the events in the order of their turns, so both hold
// the same report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness/options.h"
#include "harness/report_files.h"
#include "harness/reporters/reporter.h"

namespace zell::harness {

using ReportEvent = std::function<void(Reporter&)>;
using ReportDeadline = std::optional<std::chrono::steady_clock::time_point>;

class ReportChannel {
 public:
  ReportChannel(std::unique_ptr<Reporter> reporter, std::FILE* out, std::string name)
      : reporter_(std::move(reporter)), out_(out), name_(std::move(name)) {}

  // When the events before `turn` are written: passes `event` to the reporter and flushes the
  // stream, unless the stream has failed or its report has ended; with `last`, no event follows
  // this one. Waits for the stream at most until `deadline`, when one is given. Answers the
  // stream's failure when this event met it.
  Written send(std::uint64_t turn, const ReportEvent& event, bool last, ReportDeadline deadline);

  // Whether a write of another thread still held the stream at a deadline: nothing of this
  // process may touch the stream again, not even by flushing it at the end.
  bool stuck() const { return stuck_.load(); }
  std::FILE* stream() const { return out_; }

 private:
  // A plain mutex, taken with a deadline by trying: a timed mutex's wait (pthread_mutex_clocklock)
  // is not seen by ThreadSanitizer, which then reports its unlock as an error.
  std::mutex mutex_;
  std::condition_variable turned_;
  std::uint64_t next_turn_ = 0;
  std::unique_ptr<Reporter> reporter_;
  std::FILE* const out_;
  const std::string name_;
  bool done_ = false;  // failed, or its report ended
  std::atomic<bool> stuck_{false};
};

// The streams of one report: standard output and the log file.
class Report {
 public:
  // The format's reporter on standard output, and with `logfile` (opened at `path`) the same
  // without colour there as well.
  Report(Format format, const ReportSettings& settings, LogFile logfile,
         const std::optional<std::string>& path);
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // `event` to every stream, the log file first; the first failure it met.
  Written send(const ReportEvent& event, ReportDeadline deadline = {});

  // The last event to every stream, standard output first, made by `last` from the first failure
  // to write so far:
  // `written`'s on entry, or one that a stream before met with its own last event. The failure
  // it ends with is in `written`.
  void end(Written& written, const std::function<void(Reporter&, const Written&)>& last,
           ReportDeadline deadline = {});

  // Flushes standard output and closes the log file, noting a failure of either in `written`. A
  // stream that another thread's write still holds is left as it is.
  void close(Written& written);

  // Whether a stream stayed held by another thread's write at a deadline: the process must then
  // end without flushing its streams.
  bool stuck() const;

 private:
  std::vector<std::unique_ptr<ReportChannel>> channels_;
  std::atomic<std::uint64_t> turns_{0};
  LogFile logfile_;
  std::string path_;
};

}  // namespace zell::harness
