// The steps of a run: internal to the process runners (process_posix.cpp, process_win32.cpp).
//
// A run takes the same steps on every platform (run_in_steps, below):
//
//   start_child             start the program in a group of its own and register the group
//   read_both_streams       one reader thread per output stream (StreamReaders, below)
//   wait_with_timeout       wait for the child to exit, stopping its group when time runs out
//   grace_for_descendants   give the readers kOutputGrace, then stop what is left of the group
//   collect                 join the readers, unregister the child, and build the result
//
// Each platform defines them for its own `Child`, in the namespace of that type, where
// run_in_steps finds them by argument-dependent lookup; what the platforms share is here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "runner/capture.h"
#include "runner/interrupt.h"
#include "runner/process.h"

namespace zell::runner::detail {

// The error of a run stopped by interrupt_runs.
ProcessError interrupted_error();

// The error of a run whose reader or waiter thread could not be created.
ProcessError thread_error(std::error_code error);

// Creates `thread` running `body`; answers why it could not be created, or nothing. Nothing in
// the failure path allocates: the caller makes the message once every thread has been joined.
template <class Body>
std::error_code start_thread(std::thread& thread, Body&& body) noexcept {
  try {
    thread = std::thread(std::forward<Body>(body));
  } catch (const std::system_error& e) {
    return e.code();
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  return {};
}

// The two threads that read a child's standard output and standard error to their ends, each
// into a Capture of its own.
class StreamReaders {
 public:
  explicit StreamReaders(std::size_t capture_limit) : out_(capture_limit), err_(capture_limit) {}
  StreamReaders(const StreamReaders&) = delete;
  StreamReaders& operator=(const StreamReaders&) = delete;
  ~StreamReaders() { join(); }

  // Starts one thread per stream, each running `drain(stream, capture)`, which reads the stream
  // to its end (or until the platform's wake signal). Answers why a thread could not be
  // created, or nothing; the caller then wakes and joins the one that may have started.
  template <class Drain, class Stream>
  std::error_code start(Drain drain, Stream out, Stream err) noexcept {
    if (const auto e = start_thread(out_thread_, [this, drain, out] { read(drain, out, out_); })) {
      return e;
    }
    return start_thread(err_thread_, [this, drain, err] { read(drain, err, err_); });
  }

  // Waits until both readers have returned, or `limit` has passed; answers whether both have.
  bool finish_within(std::chrono::milliseconds limit);

  // Waits for the readers that were started to return.
  void join() noexcept;

  // What the run reports once the readers have been joined: a run that timed out reports exit
  // code 1, whatever its status, and no abnormal end (the time-out ended it).
  ProcessOutput output(int exit_code, bool timed_out, std::optional<AbnormalEnd> abnormal_end);

 private:
  template <class Drain, class Stream>
  void read(const Drain& drain, Stream stream, Capture& sink) {
    drain(stream, sink);
    finished();
  }
  void finished();

  Capture out_;
  Capture err_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
  std::thread out_thread_;
  std::thread err_thread_;
};

// Runs `spec` through the steps above, as its platform defines them for its `Child`:
//   Expected<void> start_child(const ProcessSpec&, Child&);
//   Expected<void> read_both_streams(Child&, StreamReaders&);
//   Expected<Ending> wait_with_timeout(Child&, StreamReaders&, const std::optional<ms>&);
//   void grace_for_descendants(Child&, StreamReaders&, const Ending&);
//   Expected<ProcessOutput> collect(Child&, StreamReaders&, const Ending&);
// A step that fails has cleaned up after itself: the child is stopped and reaped, and no
// thread of the run is left.
template <class Child>
Expected<ProcessOutput> run_in_steps(const ProcessSpec& spec) {
  if (runs_interrupted()) return interrupted_error();
  Child child;
  if (auto started = start_child(spec, child); !started) return std::move(started).error();
  StreamReaders readers(spec.capture_limit);
  if (auto reading = read_both_streams(child, readers); !reading) {
    return std::move(reading).error();
  }
  const auto ending = wait_with_timeout(child, readers, spec.timeout);
  if (!ending) return ending.error();
  grace_for_descendants(child, readers, *ending);
  return collect(child, readers, *ending);
}

// Runs `run_child`, which reports its failures as values; an exception of its preparations
// (before the child starts) becomes a failure to start, naming the program by `program_text`.
Expected<ProcessOutput> run_reporting_exceptions(
    const ProcessSpec& spec, Expected<ProcessOutput> (*run_child)(const ProcessSpec&),
    std::string (*program_text)(const std::filesystem::path&));

}  // namespace zell::runner::detail
