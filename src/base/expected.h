// Either the value of an operation that succeeded or the error that stopped it. How errors travel
// through the project is said here, once:
//
// - What a module's header exports answers with an `Expected<T, E>`, or `Expected<void, E>` for
//   an operation that gives nothing back (done, or the error that stopped it); a value and an
//   error of one type are told apart by `unexpected` (below). Each module names its error types
//   where it declares them: the parser's ParseError (parser::Result), the tool's message text
//   (tool::Result), ReadFailure (tool::ReadResult), PerchLock::NotTaken and
//   InboxClaims::NotClaimed, the platform layer's FileLock::NotTaken, the runner's ProcessError
//   (runner::Expected), TempDirError and RemovalError, the harness's OptionsError, WriteFailure
//   (harness::Written) and Interrupt. Where the error is the system's own (a rename, opening or
//   copying a file), E is std::error_code.
// - errno, and a std::error_code or a null pointer that stands for an error, stay at the
//   system-call edge: in the *_posix.cpp and *_win32.cpp files and the helpers private to them,
//   or in the function that makes a portable C or C++ library call, which reads them at once and
//   answers one of the errors above.
// - What is thrown is harness::Failure, and only for a scenario's failed check: the checks and
//   the fixtures throw it, the harness catches it around each scenario, as a Rust test panics.
//   Nothing else is thrown across a module's boundary; running out of memory (std::bad_alloc)
//   stays the language's.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zell::base {

// The error of an Expected, named as one, as std::unexpected does: what builds an Expected whose
// value and error have the same type (`return base::unexpected(why);`), and any other as well.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

// Holds a T or an E, never both, never neither. Built implicitly from either, so that a function
// returns its value or its error as they are; when T and E are one type, a T is the value and the
// error is built from Unexpected.
template <class T, class E>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Expected(E error)  // NOLINT: implicit
    requires(!std::is_same_v<T, E>)
      : state_(std::in_place_index<1>, std::move(error)) {}
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Expected(Unexpected<G> error)  // NOLINT: implicit
      : state_(std::in_place_index<1>, std::move(error.error)) {}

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
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Expected(Unexpected<G> error) : error_(std::move(error.error)) {}  // NOLINT: implicit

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
