#include "harness/reporters/reporter.h"

namespace zell::harness {

namespace {

// A new format is a row here, a member of Format (options.h) and its reporter's own file.
constexpr ReportFormat kFormats[] = {
    {.name = "pretty", .value = Format::pretty, .make = &make_pretty_reporter},
    {.name = "terse", .value = Format::terse, .make = &make_terse_reporter},
    {.name = "json", .value = Format::json, .make = &make_json_reporter},
    {.name = "junit", .value = Format::junit, .make = &make_junit_reporter},
};

}  // namespace

std::span<const ReportFormat> report_formats() { return kFormats; }

std::unique_ptr<Reporter> make_reporter(Format format, std::FILE* out,
                                        const ReportSettings& settings) {
  for (const ReportFormat& row : kFormats) {
    if (row.value == format) return row.make(out, settings);
  }
  // Every value has its row; pretty, the default, stands for anything else.
  return make_pretty_reporter(out, settings);
}

}  // namespace zell::harness
