#include "harness/discovery.h"

#include <cstdio>

#include "harness/report_streams.h"
#include "harness/reporter.h"
#include "harness/selection.h"

namespace zell::test {

int list_entries(std::span<const TestEntry* const> entries, const Options& options) {
  const auto reporter = make_reporter(options.format, stdout, ReportSettings{});
  reporter->discovery_started();
  DiscoveryEnd end{entries.size(), 0};
  for (const TestEntry* e : entries) {
    const bool ignore = skipped_as_ignored(*e, options);
    if (ignore) ++end.ignored;
    reporter->test_discovered(Discovered{*e, ignore});
  }
  reporter->discovery_finished(end);
  return finish_standard_output();
}

}  // namespace zell::test
