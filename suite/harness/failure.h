// How a scenario stops with a message: throw `Failure`, directly or through the checks below.
// Each records where it was called (file relative to the source tree, line, column), which the
// reports show before the message.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "text/quote.h"

namespace zell::harness {

// `file` as the compiler named it, relative to the source tree: without the tree's absolute
// path, or without its path relative to the build tree (as a compiler cache may pass it).
std::string_view source_relative(std::string_view file) noexcept;

namespace detail {
// Marks how much the running scenario had printed when a failure was raised, so that what it
// prints afterwards (as it unwinds) is shown after the failure's message.
void note_failure_point() noexcept;
}  // namespace detail

class Failure : public std::exception {
 public:
  explicit Failure(std::string message,
                   std::source_location location = std::source_location::current())
      : message_(std::move(message)), location_(location) {
    detail::note_failure_point();
  }
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // Puts `context` before the message: what a caller knows of the failure that the check did
  // not (which builds ran, say). The place stays the check's.
  void add_context(std::string_view context) { message_.insert(0, context); }
  const std::source_location& location() const noexcept { return location_; }
  // "file:line:column", the file relative to the source tree.
  std::string where() const;

 private:
  std::string message_;
  std::source_location location_;
};

[[noreturn]] inline void fail(std::string message,
                              std::source_location location = std::source_location::current()) {
  throw Failure(std::move(message), location);
}

// Text, or a path's text, between double quotes with `"`, `\` and control characters escaped
// (so a path's every backslash doubled); see text/quote.h.
using text::quoted;

// The debug form of a value in failure messages: text quoted, numbers in decimal, booleans as
// true/false, optionals as Some(...) / None. Other types may provide `debug_string(const T&)`
// found by argument-dependent lookup.
template <class T>
std::string describe(const T& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept has_debug_string = requires(const T& v) {
  { debug_string(v) } -> std::convertible_to<std::string>;
};
}  // namespace detail

template <class T>
std::string describe(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return quoted(std::string_view(value));
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return quoted(value);
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? "Some(" + describe(*value) + ")" : std::string("None");
  } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
    return "None";
  } else if constexpr (detail::has_debug_string<T>) {
    return debug_string(value);
  } else {
    std::ostringstream out;
    out << value;
    return out.str();
  }
}

inline void require(bool condition, std::string_view message,
                    std::source_location location = std::source_location::current()) {
  if (!condition) fail(std::string(message), location);
}

// The equality form: the message (when there is one), then both values.
template <class L, class R>
[[noreturn]] void fail_comparison(std::string_view op, const L& left, const R& right,
                                  std::string_view message, std::source_location location) {
  std::string text = "assertion `left " + std::string(op) + " right` failed";
  if (!message.empty()) text += ": " + std::string(message);
  text += "\n  left: " + describe(left) + "\n right: " + describe(right);
  fail(std::move(text), location);
}

template <class L, class R>
void require_eq(const L& left, const R& right, std::string_view message = {},
                std::source_location location = std::source_location::current()) {
  if (!(left == right)) fail_comparison("==", left, right, message, location);
}

template <class L, class R>
void require_ne(const L& left, const R& right, std::string_view message = {},
                std::source_location location = std::source_location::current()) {
  if (!(left != right)) fail_comparison("!=", left, right, message, location);
}

}  // namespace zell::harness

namespace zell::harness {

// What a scenario prints: kept with its result and shown when it fails, or written at once to
// standard output when the harness runs with --nocapture, each line after the scenario's name
// ("[NAME] "), and outside any scenario as it is. What it
// prints after a failure was raised, while it unwinds, is shown after the failure's message.
void print(std::string_view text);

// When the running scenario's output is shown: as it is printed (--nocapture, and outside any
// scenario), only if the scenario fails, or whatever its outcome (--show-output).
enum class OutputShown { at_once, on_failure, always };
OutputShown output_shown() noexcept;

}  // namespace zell::harness
