#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "harness/check.h"
#include "harness/harness.h"
#include "harness/human_report.h"
#include "harness/interrupt_watch.h"
#include "harness/json_line.h"
#include "harness/options.h"
#include "harness/reporter.h"
#include "harness/terminal.h"
#include "runner/interrupt.h"
#include "text/quote.h"

namespace zell::test {

namespace {

// Where `print` writes while a scenario runs with its output captured.
thread_local std::string* capture_sink = nullptr;

// Scenarios mostly wait on child processes, so more run at once than there are cores.
constexpr std::size_t kMaxDefaultThreads = 32;

// How long an interrupted run waits for its scenarios to stop before it reports without them.
constexpr std::chrono::seconds kInterruptGrace{5};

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
  return o.ignored != IgnoredMode::only || e.ignored;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "file:line:column" of the entry's declaration.
std::string declared_at(const TestEntry& entry) {
  return std::string(entry.source_file) + ":" + std::to_string(entry.start_line) + ":" +
         std::to_string(entry.start_column);
}

TestResult run_one(const TestEntry& entry, bool capture) {
  TestResult result;
  result.name = std::string(entry.name);
  std::string captured;
  capture_sink = capture ? &captured : nullptr;
  const auto start = std::chrono::steady_clock::now();
  try {
    entry.body();
    result.outcome = Outcome::ok;
  } catch (const Failure& f) {
    result.outcome = Outcome::failed;
    result.message = f.message();
    result.location = f.where();
  } catch (const std::exception& e) {
    result.outcome = Outcome::failed;
    result.message = std::string("unexpected exception: ") + e.what();
  } catch (...) {
    result.outcome = Outcome::failed;
    result.message = "unexpected exception of unknown type";
  }
  // An exception says nothing of where it came from: the scenario's declaration stands in.
  if (result.outcome == Outcome::failed && result.location.empty()) {
    result.location = declared_at(entry);
  }
  result.seconds = seconds_since(start);
  capture_sink = nullptr;
  result.captured = std::move(captured);
  return result;
}

// The first failure to write a report, named for the one line on standard error.
struct WriteFailure {
  std::string what;
  int error = 0;
};

void note_write_failure(std::optional<WriteFailure>& failure, std::FILE* stream, std::string what) {
  if (failure || stream == nullptr || std::ferror(stream) == 0) return;
  failure = WriteFailure{std::move(what), errno};
}

int report_write_failure(const WriteFailure& failure) {
  std::fprintf(stderr, "error: cannot write the report to %s: %s\n", failure.what.c_str(),
               failure.error != 0 ? std::strerror(failure.error) : "write error");
  return 101;
}

// The log file as messages name it, its path escaped as every echo of the user's text is.
std::string log_file_name(const std::string& path) { return "the log file " + text::quoted(std::string_view(path)); }

// Writes all of `text` and flushes; false when either failed.
bool write_all(std::FILE* out, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fflush(out) == 0 && written && std::ferror(out) == 0;
}

int finish_listing(const std::string& text) {
  if (write_all(stdout, text)) return 0;
  return report_write_failure({"standard output", errno});
}

int list(std::span<const TestEntry* const> entries, const Options& options) {
  std::string text;
  if (options.format == Format::json) {
    // libtest's discovery events; `ignore` says whether this run would skip the entry.
    text = "{ \"type\": \"suite\", \"event\": \"discovery\" }\n";
    std::size_t skipped = 0;
    for (const TestEntry* e : entries) {
      const bool ignore = e->ignored && options.ignored == IgnoredMode::skip;
      if (ignore) ++skipped;
      text += JsonLine()
                  .text("type", "test")
                  .text("event", "discovered")
                  .text("name", e->name)
                  .flag("ignore", ignore)
                  .text("ignore_message", e->ignore_reason.value_or(""))
                  .text("source_path", e->source_file)
                  .number("start_line", e->start_line)
                  .number("start_col", e->start_column)
                  .number("end_line", e->end_line)
                  .number("end_col", e->end_column)
                  .line();
    }
    text += "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " +
            std::to_string(entries.size()) + ", \"benchmarks\": 0, \"total\": " +
            std::to_string(entries.size()) + ", \"ignored\": " + std::to_string(skipped) + " }\n";
    return finish_listing(text);
  }
  for (const TestEntry* e : entries) text += std::string(e->name) + ": test\n";
  if (options.format == Format::terse) return finish_listing(text);
  if (!entries.empty()) text += "\n";
  text += std::to_string(entries.size()) + (entries.size() == 1 ? " test" : " tests") +
          ", 0 benchmarks\n";
  return finish_listing(text);
}

std::unique_ptr<Reporter> make_reporter(Format format, std::FILE* out,
                                        const ReportSettings& settings) {
  switch (format) {
    case Format::terse: return make_terse_reporter(out, settings);
    case Format::json: return make_json_reporter(out, settings);
    case Format::junit: return make_junit_reporter(out);
    case Format::pretty: break;
  }
  return make_pretty_reporter(out, settings);
}

// The order drawn from `seed`: a Fisher-Yates shuffle over a fully specified generator, so the
// same seed gives the same order on every platform and standard library.
void shuffle_entries(std::vector<const TestEntry*>& entries, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  for (std::size_t i = entries.size(); i > 1; --i) {
    std::swap(entries[i - 1], entries[generator() % i]);
  }
}

std::uint64_t fresh_seed() {
  std::random_device device;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  return now ^ (static_cast<std::uint64_t>(device()) << 32 | device());
}

// One run of the selected entries: what the workers share, under one lock.
class Run {
 public:
  Run(const Options& options, std::vector<const TestEntry*> order, Reporter& reporter,
      std::FILE* logfile)
      : options_(options), order_(std::move(order)), reporter_(reporter), logfile_(logfile),
        running_(order_.size(), false) {}

  void start(std::string_view suite_name, std::span<const ReportProperty> properties) {
    const std::lock_guard lock(mutex_);
    reporter_.suite_started(RunStart{order_.size(), suite_name, properties});
    check_streams();
  }

  // Takes entries and runs them until none is left or the run stops.
  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        const std::lock_guard lock(mutex_);
        if (stopping_ || next_ >= order_.size()) break;
        i = next_++;
        running_[i] = true;
        reporter_.test_started(order_[i]->name);
        check_streams();
      }
      // Short of memory, even describing a result can throw: such a result counts as a failure
      // that could not be recorded, never as a pass and never as an end of the process.
      TestResult result;
      bool recorded = true;
      try {
        result = run_or_skip(*order_[i]);
      } catch (...) {
        recorded = false;
      }
      const std::lock_guard lock(mutex_);
      if (ended_) break;  // reported as still running already
      running_[i] = false;
      if (recorded) {
        try {
          finish(*order_[i], std::move(result));
        } catch (...) {
          recorded = false;
        }
      }
      if (!recorded) {
        ++summary_.failed;
        ++unrecorded_;
      }
    }
    const std::lock_guard lock(mutex_);
    ++workers_done_;
    changed_.notify_all();
  }

  // From the interrupt watch: stop every child, start nothing more.
  void interrupt(const Interrupt& what) {
    platform::interrupt_runs();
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

  // Waits until `workers` workers are done, or, after an interrupt, at most kInterruptGrace;
  // true when every worker is done.
  bool wait_for(std::size_t workers) {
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

  // Reports the end of the run; entries still running (after an interrupt) as failed.
  void end(Summary summary_base, double seconds) {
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
    summary_base.passed = summary_.passed;
    summary_base.failed = summary_.failed;
    summary_base.ignored = summary_.ignored;
    summary_base.seconds = seconds;
    const auto by_name = [](const TestResult& a, const TestResult& b) { return a.name < b.name; };
    std::sort(failures_.begin(), failures_.end(), by_name);
    std::sort(successes_.begin(), successes_.end(), by_name);
    reporter_.suite_finished(RunEnd{summary_base, failures_, successes_});
    check_streams();
    ended_ = true;
  }

  const std::optional<Interrupt>& interrupted() const { return interrupt_; }
  const std::vector<const TestEntry*>& interrupted_entries() const { return interrupted_; }
  bool failed() const { return summary_.failed > 0; }
  std::size_t unrecorded() const { return unrecorded_; }
  std::size_t not_started() const { return order_.size() - std::min(next_, order_.size()); }
  std::optional<WriteFailure>& write_failure() { return write_failure_; }

 private:
  TestResult run_or_skip(const TestEntry& entry) {
    if ((entry.ignored && options_.ignored == IgnoredMode::skip) || !options_.run_tests) {
      TestResult result;
      result.name = std::string(entry.name);
      result.outcome = Outcome::ignored;
      if (entry.ignored) result.message = std::string(entry.ignore_reason.value_or(""));
      return result;
    }
    TestResult result = run_one(entry, !options_.nocapture);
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
    if (options_.nocapture && result.outcome == Outcome::failed && !result.time_limit_exceeded) {
      // As libtest shows a panic: on standard error, when it happens.
      const std::string text = terminal_safe(failure_text(result));
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    return result;
  }

  // Under the lock.
  void finish(const TestEntry& entry, TestResult result) {
    if (interrupt_ &&
        std::find(interrupted_.begin(), interrupted_.end(), &entry) != interrupted_.end() &&
        result.outcome != Outcome::ignored) {
      result.message = "interrupted by " + interrupt_->name +
                       (result.outcome == Outcome::failed ? "; " + result.message : "");
      result.outcome = Outcome::failed;
      result.time_limit_exceeded = false;
      if (result.location.empty()) result.location = declared_at(entry);
    }
    reporter_.test_finished(result);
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
    check_streams();
  }

  // Under the lock: a report that cannot be written stops the run.
  void check_streams() {
    note_write_failure(write_failure_, stdout, "standard output");
    if (logfile_ != nullptr) {
      note_write_failure(write_failure_, logfile_, log_file_name(*options_.logfile));
    }
    if (write_failure_) stopping_ = true;
  }

  const Options& options_;
  const std::vector<const TestEntry*> order_;
  Reporter& reporter_;
  std::FILE* logfile_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> running_;
  std::size_t next_ = 0;
  std::size_t workers_done_ = 0;
  bool stopping_ = false;
  bool ended_ = false;
  Summary summary_;
  std::size_t unrecorded_ = 0;  // failed or finished without a result that could be reported
  std::vector<TestResult> failures_;
  std::vector<TestResult> successes_;
  std::optional<WriteFailure> write_failure_;
  std::optional<Interrupt> interrupt_;
  std::chrono::steady_clock::time_point interrupted_at_;
  std::vector<const TestEntry*> interrupted_;
};

// The suite's facts. Whatever they run is stopped by an interrupt, as the scenarios' runs are.
RunFacts ask_facts(const SuiteInfo& suite) {
  if (!suite.facts) return {};
  try {
    return suite.facts();
  } catch (const std::exception& e) {
    return RunFacts{std::string("cannot say what this run tests: ") + e.what(), {}};
  }
}

// The facts for --help, or the interrupt that came first.
std::variant<RunFacts, Interrupt> ask_facts_for_help(const SuiteInfo& suite) {
  std::mutex mutex;
  std::optional<Interrupt> interrupted;
  RunFacts facts;
  {
    InterruptWatch watch([&](const Interrupt& what) {
      platform::interrupt_runs();
      const std::lock_guard lock(mutex);
      if (!interrupted) interrupted = what;
    });
    facts = ask_facts(suite);
  }
  const std::lock_guard lock(mutex);
  if (interrupted) return *interrupted;
  return facts;
}

// The facts' line for a terminal, on one line whatever it holds.
std::string facts_line(const RunFacts& facts) {
  std::string line;
  for (const char c : terminal_safe(facts.line)) {
    if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  return line + "\n";
}

// The facts' line on standard error, before the run; the run's report is on standard output.
void say_what_runs(const RunFacts& facts) {
  if (facts.line.empty()) return;
  const std::string line = facts_line(facts);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

void print(std::string_view text) {
  if (capture_sink != nullptr) {
    capture_sink->append(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

int run_tests(std::span<const std::string> args, std::span<const TestEntry> entries,
              const SuiteInfo& suite) {
  use_binary_output();
  ignore_broken_pipe_signal();
  const std::string program = args.empty() ? suite.name : args[0];
  const auto parsed = parse_options(args, {environment("RUST_TEST_TIME_INTEGRATION"),
                                           environment("RUST_TEST_THREADS"),
                                           environment("RUST_TEST_NOCAPTURE")});
  if (const auto* error = std::get_if<OptionsError>(&parsed)) {
    const std::string line = "error: " + error->message + "; try " +
                             text::quoted(std::string_view(program + " --help")) + " for the options\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 101;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    const auto facts = ask_facts_for_help(suite);
    if (const auto* interrupt = std::get_if<Interrupt>(&facts)) return interrupt->exit_status;
    std::string text = usage_text(program);
    if (const auto& known = std::get<RunFacts>(facts); !known.line.empty()) {
      text += "\n" + facts_line(known);
    }
    return finish_listing(text);
  }

  std::vector<const TestEntry*> chosen;
  for (const TestEntry& e : entries) {
    if (selected(e, options)) chosen.push_back(&e);
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const TestEntry* a, const TestEntry* b) { return a->name < b->name; });
  if (options.list) return list(chosen, options);

  ReportSettings settings;
  settings.color = options.color == ColorMode::always ||
                   (options.color == ColorMode::automatic && stdout_is_terminal());
  settings.report_time = options.report_time || options.ensure_time;
  settings.show_output = options.show_output;
  if (options.shuffle) {
    settings.shuffle_seed = options.shuffle_seed.value_or(fresh_seed());
    shuffle_entries(chosen, *settings.shuffle_seed);
  }
  const std::size_t threads = std::min(options.test_threads.value_or(kMaxDefaultThreads),
                                       std::max<std::size_t>(chosen.size(), 1));
  settings.serial = threads == 1;

  const auto start = std::chrono::steady_clock::now();
  auto reporter = make_reporter(options.format, stdout, settings);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> logfile(nullptr, &std::fclose);
  if (options.logfile) {
    logfile.reset(std::fopen(options.logfile->c_str(), "wb"));
    if (!logfile) {
      const int error = errno;
      std::fprintf(stderr, "error: cannot write %s: %s\n", log_file_name(*options.logfile).c_str(),
                   std::strerror(error));
      return 101;
    }
    ReportSettings plain = settings;
    plain.color = false;
    reporter = make_tee_reporter(std::move(reporter),
                                 make_reporter(options.format, logfile.get(), plain));
  }
  Run run(options, chosen, *reporter, logfile.get());
  std::vector<std::thread> pool;
  bool all_done = true;
  {
    InterruptWatch watch([&run](const Interrupt& what) { run.interrupt(what); });
    const RunFacts facts = ask_facts(suite);
    say_what_runs(facts);
    run.start(suite.name, facts.properties);
    // Workers on threads of their own, even one, so that this thread can stop waiting for them
    // after an interrupt.
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      try {
        pool.emplace_back([&run] { run.work(); });
      } catch (const std::system_error&) {
        break;  // run with the threads there are
      }
    }
    if (pool.empty()) {
      run.work();  // no thread at all: on the calling thread
    } else {
      all_done = run.wait_for(pool.size());
    }
    if (all_done) {
      for (auto& t : pool) t.join();
      pool.clear();
    }
  }

  Summary summary;
  summary.filtered_out = entries.size() - chosen.size();
  run.end(summary, seconds_since(start));

  int status = run.failed() ? 101 : 0;
  if (run.unrecorded() != 0) {
    std::fprintf(stderr,
                 "error: the results of %zu %s could not be recorded (out of memory); counted "
                 "as failed\n",
                 run.unrecorded(), run.unrecorded() == 1 ? "scenario" : "scenarios");
  }
  if (const auto& interrupt = run.interrupted()) {
    std::string names;
    for (const TestEntry* e : run.interrupted_entries()) {
      names += (names.empty() ? "" : ", ") + std::string(e->name);
    }
    std::fprintf(stderr, "error: interrupted by %s; stopped %zu running %s%s%s; %zu not started\n",
                 interrupt->name.c_str(), run.interrupted_entries().size(),
                 run.interrupted_entries().size() == 1 ? "scenario" : "scenarios",
                 names.empty() ? "" : ": ", names.c_str(), run.not_started());
    status = interrupt->exit_status;
  }

  // Every write of the report is checked, its flush and the log file's close as well.
  auto& write_failure = run.write_failure();
  if (std::fflush(stdout) != 0) note_write_failure(write_failure, stdout, "standard output");
  if (logfile) {
    std::FILE* file = logfile.release();
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int flush_error = errno;
    if (std::fclose(file) != 0 || !flushed) {
      if (!write_failure) {
        write_failure = WriteFailure{log_file_name(*options.logfile),
                                     flushed ? errno : flush_error};
      }
    }
  }
  if (write_failure) {
    report_write_failure(*write_failure);
    if (!run.interrupted()) status = 101;
  }

  if (!all_done) {
    // Scenarios that did not stop in time: nothing may outlive the process, nor may it wait.
    platform::remove_live_temp_dirs();
    std::fflush(stderr);
    for (auto& t : pool) t.detach();
    std::_Exit(status);
  }
  // After an interrupt, the directories of scenarios that did not stop in time; always, those that
  // their scenarios could not remove for want of descriptors (the interrupt watch and the log
  // file have let theirs go by now).
  platform::remove_live_temp_dirs();
  return status;
}

}  // namespace zell::test
