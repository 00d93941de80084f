/*
 * Sends the listing to the report as events: a start, one for each entry with its ignored flag,
 * then the totals. A log file that cannot be opened ends the call before the first event.
 */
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
  Written written = report.send([](Reporter& r) { r.discovery_started(); });
  DiscoveryEnd end{entries.size(), 0};
  for (const TestEntry* e : entries) {
    const bool ignore = skipped_as_ignored(*e, options);
    if (ignore) ++end.ignored;
    auto met = report.send([&](Reporter& r) { r.test_discovered(Discovered{*e, ignore}); });
    // Keeps the first failure, which a later success must not overwrite; the loop still goes on,
    // so `end.ignored` counts over all entries.
    if (written) written = std::move(met);
  }
  report.end(written, [&end](Reporter& r, const Written&) { r.discovery_finished(end); });
  report.close(written);
  return written ? 0 : report_write_failure(written.error());
}

}  // namespace zell::harness
