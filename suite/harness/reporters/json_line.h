// One JSON object on a line, spaced and ordered as libtest writes its events:
// { "type": "suite", "event": "started", "test_count": N }
// Keys are the harness's own names and are written as they are; text values are escaped, with
// invalid UTF-8 replaced rather than breaking the report.
#pragma once

#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "harness/types.h"

namespace zell::harness {

class JsonLine {
 public:
  JsonLine& text(std::string_view key, std::string_view value);
  JsonLine& number(std::string_view key, std::uint64_t value);
  JsonLine& flag(std::string_view key, bool value);
  // An object of text members, in the order given: { "name": "value", ... }.
  JsonLine& texts(std::string_view key, std::span<const ReportProperty> members);
  // As libtest writes seconds: the shortest digits that read back as the same value, never in
  // exponent form (0.000004598, not 4.598e-06).
  JsonLine& seconds(std::string_view key, double value);

  // The object and its newline.
  std::string line() const { return body_ + " }\n"; }

 private:
  void key(std::string_view name);

  std::string body_ = "{";
};

}  // namespace zell::harness
