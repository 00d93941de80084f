#include "harness/run_selected.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "harness/interrupt_watch.h"
#include "harness/exit_status.h"
#include "harness/report_channel.h"
#include "harness/report_files.h"
#include "harness/reporters/reporter.h"
#include "harness/run_facts.h"
#include "harness/run_state.h"
#include "harness/terminal.h"
#include "harness/worker_pool.h"
#include "runner/interrupt.h"
#include "text/quote.h"

namespace zell::harness {

namespace {

// Scenarios mostly wait on child processes, so more run at once than there are cores.
constexpr std::size_t kMaxDefaultThreads = 32;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ReportSettings report_settings(const Options& options, std::size_t threads) {
  ReportSettings settings;
  settings.color = options.color == ColorMode::always ||
                   (options.color == ColorMode::automatic && stdout_is_terminal());
  settings.report_time = options.report_time || options.ensure_time;
  settings.show_output = options.show_output;
  // Output printed as it happens would cut the name's line short: with --nocapture each result
  // line is written whole, as it ends.
  settings.serial = threads == 1 && !options.nocapture;
  return settings;
}

// With --shuffle: the entries in the order of the seed given, or of a fresh one.
std::optional<std::uint64_t> shuffle(std::vector<const TestEntry*>& entries,
                                     const Options& options) {
  if (!options.shuffle) return std::nullopt;
  const std::uint64_t seed = options.shuffle_seed.value_or(fresh_seed());
  shuffle_entries(entries, seed);
  return seed;
}

std::size_t thread_count(const Options& options, std::size_t entries) {
  return std::min(options.test_threads.value_or(kMaxDefaultThreads),
                  std::max<std::size_t>(entries, 1));
}

// The facts, the start of the report and the workers' run; true when every worker is done.
bool run_workers(Run& run, WorkerPool& pool, std::size_t threads, const SuiteInfo& suite) {
  const RunFacts facts = ask_facts(suite);
  say_what_runs(facts);
  run.start(suite.name, facts.properties);
  return pool.work(threads);
}

// "error: interrupted by SIGINT; stopped 2 running scenarios: a, b; 3 not started".
void say_interrupted(const Run& run, const Interrupt& interrupt) {
  std::string names;
  for (const TestEntry* e : run.interrupted_entries()) {
    names += (names.empty() ? "" : ", ") + std::string(e->name);
  }
  std::fprintf(stderr, "error: interrupted by %s; stopped %zu running %s%s%s; %zu not started\n",
               interrupt.name.c_str(), run.interrupted_entries().size(),
               run.interrupted_entries().size() == 1 ? "scenario" : "scenarios",
               names.empty() ? "" : ": ", names.c_str(), run.not_started());
}

// The run's status from its results and interrupt, with a line on standard error for results
// that could not be recorded and for the interrupt.
int run_status(const Run& run) {
  int status = run.failed() ? kFailedRunExitStatus : 0;
  if (run.unrecorded() != 0) {
    std::fprintf(stderr,
                 "error: the results of %zu %s could not be recorded (out of memory); counted "
                 "as failed\n",
                 run.unrecorded(), run.unrecorded() == 1 ? "scenario" : "scenarios");
  }
  if (const auto& interrupt = run.interrupted()) {
    say_interrupted(run, *interrupt);
    status = interrupt->exit_status;
  }
  return status;
}

// Every write of the report is checked, its flush and the log file's close as well: a failure
// makes the status kFailedRunExitStatus (unless an interrupt gave it).
int check_report_written(Run& run, Report& report, int status) {
  auto& written = run.written();
  report.close(written);
  if (written) return status;
  report_write_failure(written.error());
  return run.interrupted() ? status : kFailedRunExitStatus;
}

// The temporary directories of scenarios that did not stop in time (after an interrupt) or
// that their scenarios could not remove for want of descriptors (the interrupt watch and the
// log file have let theirs go by now). When workers did not stop, or a write of one still holds a
// report stream, the process ends here: nothing may outlive it, nor may it wait for them (and it
// must not flush that stream on the way out).
int finish(WorkerPool& pool, bool all_done, const Report& report, int status) {
  runner::remove_live_temp_dirs();
  if (!all_done || report.stuck()) {
    std::fflush(stderr);
    pool.abandon();
    std::_Exit(status);
  }
  return status;
}

// "warning: no scenario matches the filter "x"" (or "the filters "x", "y""), on standard error
// when a filter matches no scenario's name.
void say_unmatched(const std::vector<std::string>& unmatched, bool exact) {
  if (unmatched.empty()) return;
  std::string filters;
  for (const std::string& f : unmatched) {
    filters += (filters.empty() ? "" : ", ") + text::quoted(std::string_view(f));
  }
  const std::string line = std::string("warning: no scenario matches ") +
                           (unmatched.size() == 1 ? "the filter " : "the filters ") + filters +
                           (exact ? " (--exact: whole names)" : "") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int run_selected(Selection selection, const Options& options, const SuiteInfo& suite) {
  // The environment is named, not the tool: one message, before any scenario could blame it.
  if (suite.environment_check) {
    if (const auto usable = suite.environment_check(); !usable) {
      std::fprintf(stderr, "error: %s\n", usable.error().c_str());
      return kFailedRunExitStatus;
    }
  }
  say_unmatched(selection.unmatched, options.exact);
  const bool none = selection.entries.empty();
  if (none && options.no_tests == NoTests::warn) std::fputs("warning: no scenario ran\n", stderr);
  const std::optional<std::uint64_t> seed = shuffle(selection.entries, options);
  const std::size_t threads = thread_count(options, selection.entries.size());
  ReportSettings settings = report_settings(options, threads);
  settings.shuffle_seed = seed;
  const auto start = std::chrono::steady_clock::now();
  LogFile logfile(nullptr, &std::fclose);
  if (options.logfile && !(logfile = open_log_file(*options.logfile))) return kFailedRunExitStatus;
  Report report(options.format, settings, std::move(logfile), options.logfile);
  Run run(options, std::move(selection.entries), report, suite.long_running);
  if (none && options.no_tests == NoTests::fail) {
    run.fail_whole("no scenario ran (--no-tests=fail)");
  }
  WorkerPool pool(run);
  // Interrupts stop the run until its report is closed: a second one, or an end that does not
  // come (a write that never returns), still ends the process.
  InterruptWatch watch([&run](const Interrupt& what) { run.interrupt(what); });
  const bool all_done = run_workers(run, pool, threads, suite);
  if (suite.end_check && all_done && !run.interrupted()) {
    try {
      if (auto reason = suite.end_check()) run.fail_whole(std::move(*reason));
    } catch (const std::exception& e) {
      run.fail_whole(std::string("cannot check the run as a whole: ") + e.what());
    }
  }
  run.end(selection.filtered_out, seconds_since(start));
  int status = run_status(run);
  status = check_report_written(run, report, status);
  return finish(pool, all_done, report, status);
}

}  // namespace zell::harness
