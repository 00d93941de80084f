/*
 * Writes by length, so the text needs no terminating null.
 */
#include "harness/reporters/stream_reporter.h"

namespace zell::harness {

void put(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace zell::harness
