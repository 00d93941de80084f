/*
 * Selects entries, runs them on a pool of threads and reports each result. run_tests parses the
 * options, filters and sorts the registry, then either lists the names or feeds a reporter: suite
 * start, ignored entries, results as they complete, suite end. Workers share an atomic index, and
 * one mutex guards the reporter, the counts and the failures. With capture on, a per-thread
 * pointer sends what a scenario prints to its own result.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "harness/check.h"
#include "harness/harness.h"
#include "harness/options.h"
#include "harness/reporter.h"
#include "harness/terminal.h"

namespace zell::test {

namespace {

// Where `print` writes while a scenario runs with its output captured.
thread_local std::string* capture_sink = nullptr;

// Scenarios mostly wait on child processes, so more run at once than there are cores.
constexpr std::size_t kMaxDefaultThreads = 32;

bool contains(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool selected(const TestEntry& e, const Options& o) {
  if (!o.filters.empty() &&
      std::none_of(o.filters.begin(), o.filters.end(),
                   [&](const std::string& f) { return contains(e.name, f, o.exact); })) {
    return false;
  }
  if (std::any_of(o.skips.begin(), o.skips.end(),
                  [&](const std::string& f) { return contains(e.name, f, o.exact); })) {
    return false;
  }
  // Ignored entries stay selected in the default mode, so that run_tests can report them as
  // ignored instead of counting them as filtered out.
  return o.ignored != IgnoredMode::only || e.ignored;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TestResult run_one(const TestEntry& entry, bool capture) {
  TestResult result;
  result.name = std::string(entry.name);
  std::string captured;
  // Only this thread's pointer is set: print called from a thread the scenario starts itself goes
  // straight to standard output.
  capture_sink = capture ? &captured : nullptr;
  const auto start = std::chrono::steady_clock::now();
  try {
    entry.body();
    result.outcome = Outcome::ok;
  } catch (const Failure& f) {
    result.outcome = Outcome::failed;
    result.message = f.message();
  } catch (const std::exception& e) {
    result.outcome = Outcome::failed;
    result.message = std::string("unexpected exception: ") + e.what();
  } catch (...) {
    // Nothing thrown by a scenario may escape from here, since an exception leaving a
    // std::thread's function ends the whole process.
    result.outcome = Outcome::failed;
    result.message = "unexpected exception of unknown type";
  }
  result.seconds = seconds_since(start);
  // Cleared before the string it points to is moved from and goes out of scope.
  capture_sink = nullptr;
  result.captured = std::move(captured);
  return result;
}

int list(std::span<const TestEntry* const> entries) {
  for (const TestEntry* e : entries) std::printf("%.*s: test\n", static_cast<int>(e->name.size()), e->name.data());
  std::printf("\n%zu %s, 0 benchmarks\n", entries.size(), entries.size() == 1 ? "test" : "tests");
  // The flush brings out write errors that buffering had held back, so a listing cut short by a
  // full disk gives 101.
  return (std::fflush(stdout) != 0 || std::ferror(stdout)) ? 101 : 0;
}

std::unique_ptr<Reporter> make_reporter(Format format, std::FILE* out, bool color) {
  switch (format) {
    case Format::terse: return make_terse_reporter(out, color);
    case Format::json: return make_json_reporter(out);
    case Format::junit: return make_junit_reporter(out);
    case Format::pretty: break;
  }
  return make_pretty_reporter(out, color);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void print(std::string_view text) {
  if (capture_sink != nullptr) {
    capture_sink->append(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

int run_tests(std::span<const std::string> args, std::span<const TestEntry> entries) {
  use_binary_output();
  const std::string program = args.empty() ? "handoff_integration" : args[0];
  const auto parsed = parse_options(args);
  if (const auto* error = std::get_if<OptionsError>(&parsed)) {
    std::fprintf(stderr, "error: %s; try '%s --help' for the options\n", error->message.c_str(),
                 program.c_str());
    return 101;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::fputs(usage_text(program).c_str(), stdout);
    return 0;
  }

  std::vector<const TestEntry*> chosen;
  for (const TestEntry& e : entries) {
    if (selected(e, options)) chosen.push_back(&e);
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const TestEntry* a, const TestEntry* b) { return a->name < b->name; });
  if (options.list) return list(chosen);

  const auto start = std::chrono::steady_clock::now();
  Summary summary;
  summary.filtered_out = entries.size() - chosen.size();
  const bool color = options.color == ColorMode::always ||
                     (options.color == ColorMode::automatic && stdout_is_terminal());
  auto reporter = make_reporter(options.format, stdout, color);
  // Locals are destroyed in reverse order, so the file closes before the reporter goes: a reporter
  // must have written everything by the end of suite_finished.
  std::unique_ptr<std::FILE, FileCloser> logfile;
  if (options.logfile) {
    logfile.reset(std::fopen(options.logfile->c_str(), "wb"));
    if (!logfile) {
      std::fprintf(stderr, "error: cannot write the log file '%s': %s\n", options.logfile->c_str(),
                   std::strerror(errno));
      return 101;
    }
    // Colour is off for the file whatever --color says, so the harness adds no colour sequences to
    // it.
    reporter = make_tee_reporter(std::move(reporter),
                                 make_reporter(options.format, logfile.get(), false));
  }
  reporter->suite_started(chosen.size());

  std::vector<const TestEntry*> to_run;
  std::vector<TestResult> failures;
  for (const TestEntry* e : chosen) {
    if (e->ignored && options.ignored == IgnoredMode::skip) {
      TestResult result;
      result.name = std::string(e->name);
      result.outcome = Outcome::ignored;
      result.message = std::string(e->ignore_reason.value_or(""));
      reporter->test_finished(result);
      ++summary.ignored;
    } else {
      to_run.push_back(e);
    }
  }

  std::mutex report_mutex;
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    // next++ gives each index to one worker. With 3 scenarios and 2 threads, 0, 1 and 2 are handed
    // out, then 3 and 4 end the two loops.
    for (std::size_t i = next++; i < to_run.size(); i = next++) {
      {
        // Released before run_one, or the scenarios would run one at a time.
        const std::lock_guard lock(report_mutex);
        reporter->test_started(to_run[i]->name);
      }
      TestResult result = run_one(*to_run[i], !options.nocapture);
      const std::lock_guard lock(report_mutex);
      reporter->test_finished(result);
      if (result.outcome == Outcome::failed) {
        ++summary.failed;
        // Moved only after test_finished has read it.
        failures.push_back(std::move(result));
      } else {
        ++summary.passed;
      }
    }
  };
  // Never more threads than scenarios: 5 to run with the default of 32 gives 5. With none to run,
  // the inner max gives 1 and the worker returns at once.
  const std::size_t threads = std::min(
      options.test_threads.value_or(kMaxDefaultThreads), std::max<std::size_t>(to_run.size(), 1));
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    // Once all have joined, the code below reads the counts and failures without the lock.
    for (auto& t : pool) t.join();
  }

  // Failures arrive in order of completion, which can vary between runs; sorting by name makes
  // their order repeatable.
  std::sort(failures.begin(), failures.end(),
            [](const TestResult& a, const TestResult& b) { return a.name < b.name; });
  summary.seconds = seconds_since(start);
  reporter->suite_finished(summary, failures);
  return summary.ok() ? 0 : 101;
}

}  // namespace zell::test
