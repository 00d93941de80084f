// Either the value of an operation that succeeded or the error that stopped it: the result type
// of the command-line parser (cli::Result, with its ParseError) and of the suite's process runner
// (runner::Expected, with its ProcessError).
#pragma once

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

}  // namespace zell::base
