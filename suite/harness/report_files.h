// Where the harness's reports go, standard output and the --logfile, with every write checked: a
// report that cannot be written is an error (kFailedRunExitStatus, one line on standard error).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace zell::harness {

// The first failure to write a report, named for the one line on standard error.
struct WriteFailure {
  std::string what;
  int error = 0;
};

// What the writes of a report came to so far: all got out, or the first that failed.
using Written = base::Expected<void, WriteFailure>;

// Records a failure of `stream` (named `what`) in `written` unless one is there already.
void note_write_failure(Written& written, std::FILE* stream, std::string what);
// "cannot write the report to WHAT: REASON".
std::string describe(const WriteFailure& failure);
// "error: " and its description on standard error; returns kFailedRunExitStatus.
int report_write_failure(const WriteFailure& failure);

// Flushes standard output: 0 when all that was written to it got out, else kFailedRunExitStatus
// after the error line.
int finish_standard_output();
// Writes all of `text` to standard output, then as finish_standard_output.
int write_standard_output(std::string_view text);

// The log file as messages name it, its path escaped as every echo of the user's text is.
std::string log_file_name(const std::string& path);

using LogFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
// The --logfile opened for writing; on failure empty, after the error line on standard error.
LogFile open_log_file(const std::string& path);
// Flushes and closes the log file, noting a failure of either in `written`.
void close_log_file(LogFile file, const std::string& path, Written& written);

}  // namespace zell::harness
