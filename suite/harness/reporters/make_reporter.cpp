#include "harness/reporters/reporter.h"

namespace zell::harness {

std::unique_ptr<Reporter> make_reporter(Format format, std::FILE* out,
                                        const ReportSettings& settings) {
  switch (format) {
    case Format::terse: return make_terse_reporter(out, settings);
    case Format::json: return make_json_reporter(out, settings);
    case Format::junit: return make_junit_reporter(out, settings);
    case Format::pretty: break;
  }
  return make_pretty_reporter(out, settings);
}

}  // namespace zell::harness
