/*
 * Puts the failure message where it happened in the captured output, splitting that output at
 * `captured_before_failure`.
 */
#include "harness/reporters/reporter.h"

namespace zell::harness {

std::string location_line(const TestResult& r) {
  return "thread '" + r.name + "' panicked at " + r.location + ":";
}

std::pair<std::string_view, std::string_view> captured_around_failure(const TestResult& r) {
  const std::string_view all = r.captured;
  // Both views point into `r`, which must outlive them. With no failure point inside the output,
  // all of it comes before.
  if (r.captured_before_failure >= all.size()) return {all, {}};
  return {all.substr(0, r.captured_before_failure), all.substr(r.captured_before_failure)};
}

std::string failure_text(const TestResult& r) {
  const auto [before, after] = captured_around_failure(r);
  return std::string(before) + "\n" + location_line(r) + "\n" + r.message + "\n" +
         std::string(after);
}

}  // namespace zell::harness
