// How a scenario stops with a message: throw `Failure`, directly or through the checks below.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zell::test {

class Failure : public std::exception {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] inline void fail(std::string message) { throw Failure(std::move(message)); }

// Text between double quotes with `"`, `\` and control characters escaped.
std::string quoted(std::string_view text);
// A path in quoted form (its text with every backslash doubled, between double quotes).
std::string quoted(const std::filesystem::path& path);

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

inline void require(bool condition, std::string_view message) {
  if (!condition) fail(std::string(message));
}

// The equality form: the message (when there is one), then both values.
template <class L, class R>
[[noreturn]] void fail_comparison(std::string_view op, const L& left, const R& right,
                                  std::string_view message) {
  std::string text = "assertion `left " + std::string(op) + " right` failed";
  if (!message.empty()) text += ": " + std::string(message);
  text += "\n  left: " + describe(left) + "\n right: " + describe(right);
  fail(std::move(text));
}

template <class L, class R>
void require_eq(const L& left, const R& right, std::string_view message = {}) {
  if (!(left == right)) fail_comparison("==", left, right, message);
}

template <class L, class R>
void require_ne(const L& left, const R& right, std::string_view message = {}) {
  if (!(left != right)) fail_comparison("!=", left, right, message);
}

}  // namespace zell::test

namespace zell::test {

// What a scenario prints: kept with its result and shown when it fails, or written at once to
// standard output when the harness runs with --nocapture (and outside any scenario).
void print(std::string_view text);

}  // namespace zell::test
