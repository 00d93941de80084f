// Either the value of an operation that succeeded or the error that stopped it: the result type
// of every module (the parser's parser::Result with its ParseError, the runner's
// runner::Expected with its ProcessError, the harness's options, the tool's file access).
// `Expected<void, E>` is the operation that gives nothing back: done, or the error that stopped
// it. errno and the system's error codes stay where the system call is made.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace zell::base {

// Holds a T or an E, never both, never neither. Built implicitly from either, so that a function
// returns its value or its error as they are. T and E are distinct types.
template <class T, class E>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // Precondition: has_value() (resp. !has_value() for error()); otherwise
  // std::bad_variant_access.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> state_;
};

// Nothing, or the error that stopped the operation. Built done by default (`return {};`) and
// implicitly from an error.
template <class E>
class Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  // Precondition: !has_value(); otherwise std::bad_optional_access.
  E& error() & { return error_.value(); }
  const E& error() const& { return error_.value(); }
  E&& error() && { return std::move(error_).value(); }

 private:
  std::optional<E> error_;
};

}  // namespace zell::base
