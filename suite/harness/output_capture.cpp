#include "harness/output_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "harness/failure.h"
#include "runner/cleanup_notes.h"

namespace zell::harness {

namespace {

// Where `print` writes while a scenario runs with its output captured.
thread_local std::string* capture_sink = nullptr;
// When the running scenario's output is shown.
thread_local OutputShown shown = OutputShown::at_once;
// The scenario running on this thread without its output captured: what it prints is labelled
// with its name, as several may print at once.
thread_local std::string_view uncaptured_name;
// How much of the captured output came before the last failure raised.
thread_local std::size_t failure_point = std::string::npos;
// The suite as it was started, for the line that runs a failed scenario again; set before any
// scenario runs.
std::string rerun_program;

// The result of the body, or the failure it threw.
void run_body(const TestEntry& entry, TestResult& result) {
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
}

// What the runner could not settle quietly while the body ran: what could not be removed (named
// on standard error when it happened; the scenario fails).
void report_cleanup(TestResult& result) {
  const runner::CleanupNotes notes = runner::take_cleanup_notes();
  if (!notes.unremoved.empty()) {
    std::string message;
    for (const auto& what : notes.unremoved) message += (message.empty() ? "" : "\n") + what;
    if (result.outcome == Outcome::failed) {
      result.message += "\n" + message;
    } else {
      result.outcome = Outcome::failed;
      result.message = message;
    }
  }
}

}  // namespace

namespace detail {
void note_failure_point() noexcept {
  failure_point = capture_sink != nullptr ? capture_sink->size() : std::string::npos;
}
}  // namespace detail

OutputShown output_shown() noexcept { return shown; }

void set_rerun_program(std::string_view program) {
  const bool plain = !program.empty() && program.find_first_of(" \t\"'\\$`") == std::string_view::npos;
  rerun_program = plain ? std::string(program) : quoted(program);
}

void print(std::string_view text) {
  if (capture_sink != nullptr) {
    capture_sink->append(text);
  } else if (uncaptured_name.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } else {
    // "[NAME] " before each line, one write for the whole text, so lines of two scenarios never
    // mix.
    std::string labelled;
    const std::string label = "[" + std::string(uncaptured_name) + "] ";
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
      labelled += label;
      labelled.append(text.substr(start, end - start));
      start = end;
    }
    if (!labelled.empty() && labelled.back() != '\n') labelled += '\n';
    std::fwrite(labelled.data(), 1, labelled.size(), stdout);
    std::fflush(stdout);
  }
}

std::string declared_at(const TestEntry& entry) {
  return std::string(entry.source_file) + ":" + std::to_string(entry.start_line) + ":" +
         std::to_string(entry.start_column);
}

TestResult run_captured(const TestEntry& entry, bool capture, bool show_passing) {
  TestResult result;
  result.name = std::string(entry.name);
  std::string captured;
  capture_sink = capture ? &captured : nullptr;
  uncaptured_name = capture ? std::string_view() : entry.name;
  shown = !capture ? OutputShown::at_once
                   : (show_passing ? OutputShown::always : OutputShown::on_failure);
  failure_point = std::string::npos;
  const auto start = std::chrono::steady_clock::now();
  (void)runner::take_cleanup_notes();  // what happened on this thread before, outside a scenario
  run_body(entry, result);
  report_cleanup(result);
  // An exception says nothing of where it came from: the scenario's declaration stands in.
  if (result.outcome == Outcome::failed && result.location.empty()) {
    result.location = declared_at(entry);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  capture_sink = nullptr;
  uncaptured_name = {};
  shown = OutputShown::at_once;
  if (result.outcome == Outcome::failed) {
    result.captured_before_failure = std::min(failure_point, captured.size());
    if (!rerun_program.empty()) {
      captured += "\nto run it again: " + rerun_program + " --exact " + result.name + "\n";
    }
  }
  result.captured = std::move(captured);
  return result;
}

}  // namespace zell::harness
