// What each format's reporter is built on: the stream it writes to and the run's settings.
#pragma once

#include <cstdio>
#include <string_view>

#include "harness/reporters/reporter.h"

namespace zell::harness {

// Writes `text` as it is.
void put(std::FILE* out, std::string_view text);

class StreamReporter : public Reporter {
 public:
  StreamReporter(std::FILE* out, const ReportSettings& settings) : out_(out), settings_(settings) {}

 protected:
  // Writes `text` as it is (a listing, flushed once at its end).
  void write(std::string_view text) const { put(out_, text); }
  // Writes `text` and flushes, so that a run's event is out as it happens.
  void write_now(std::string_view text) const {
    put(out_, text);
    std::fflush(out_);
  }

  std::FILE* const out_;
  const ReportSettings settings_;
};

}  // namespace zell::harness
