#include "harness/discovery.h"

#include <cstdio>

#include "harness/exit_status.h"
#include "harness/report_channel.h"
#include "harness/report_files.h"
#include "harness/reporters/reporter.h"
#include "harness/selection.h"

namespace zell::harness {

int list_entries(std::span<const TestEntry* const> entries, const Options& options) {
  LogFile logfile(nullptr, &std::fclose);
  if (options.logfile && !(logfile = open_log_file(*options.logfile))) return kFailedRunExitStatus;
  Report report(options.format, ReportSettings{}, std::move(logfile), options.logfile);
  std::optional<WriteFailure> failure = report.send([](Reporter& r) { r.discovery_started(); });
  DiscoveryEnd end{entries.size(), 0};
  for (const TestEntry* e : entries) {
    const bool ignore = skipped_as_ignored(*e, options);
    if (ignore) ++end.ignored;
    auto met = report.send([&](Reporter& r) { r.test_discovered(Discovered{*e, ignore}); });
    if (!failure) failure = std::move(met);
  }
  report.end(failure, [&end](Reporter& r, const std::optional<WriteFailure>&) {
    r.discovery_finished(end);
  });
  report.close(failure);
  return failure ? report_write_failure(*failure) : 0;
}

}  // namespace zell::harness
