/*
 * Appends members to one string that starts as an open brace. Each adder writes its key, then its
 * value, and returns the object for chaining; the closing brace waits for line().
 */
#include "harness/reporters/json_line.h"

#include <charconv>

#include "text/quote.h"

namespace zell::harness {

void JsonLine::key(std::string_view name) {
  // A length of 1 means only the opening brace is there, so no comma.
  body_ += body_.size() == 1 ? " \"" : ", \"";
  body_ += name;
  body_ += "\": ";
}

JsonLine& JsonLine::text(std::string_view name, std::string_view value) {
  key(name);
  body_ += text::json_string(value);
  return *this;
}

JsonLine& JsonLine::number(std::string_view name, std::uint64_t value) {
  key(name);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::flag(std::string_view name, bool value) {
  key(name);
  body_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::texts(std::string_view name, std::span<const ReportProperty> members) {
  key(name);
  body_ += "{";
  for (const ReportProperty& member : members) {
    body_ += body_.back() == '{' ? " " : ", ";
    body_ += text::json_string(member.name) + ": " + text::json_string(member.value);
  }
  body_ += members.empty() ? "}" : " }";
  return *this;
}

JsonLine& JsonLine::seconds(std::string_view name, double value) {
  key(name);
  // Fixed form can be long: the largest double has 309 digits, the smallest over 320 decimals.
  char buf[400];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  body_.append(buf, end);
  return *this;
}

}  // namespace zell::harness
