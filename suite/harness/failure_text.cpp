#include "harness/reporter.h"

namespace zell::test {

std::string location_line(const TestResult& r) {
  return "thread '" + r.name + "' panicked at " + r.location + ":";
}

std::string failure_text(const TestResult& r) {
  return r.captured + "\n" + location_line(r) + "\n" + r.message + "\n";
}

}  // namespace zell::test
