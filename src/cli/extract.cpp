// Reading `Commands` and `LiveCommands` out of the matches of a command tree.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/cli.h"
#include "text/utf8.h"

namespace zell::cli {

namespace {

// Visits the fields of one variant and fills each from the command's matches by its id; stops
// at the first field that cannot be filled.
// form_check.h mirrors these overloads to check the grammar against them: a field of a new type
// needs a case there too (that check does not compile without one).
class FieldReader {
 public:
  explicit FieldReader(const Matches& matches) : matches_(matches) {}

  // Holds the first failure, and nothing here clears it. Once it is set, the required and
  // nested-form reads return at once, and `read_chosen` drops the half-filled value and returns
  // this instead.
  std::optional<ParseError> error;

  void operator()(std::string_view id, std::string& field) { required(id, field); }
  void operator()(std::string_view id, std::uint64_t& field) { required(id, field); }
  void operator()(std::string_view id, std::uint32_t& field) { required(id, field); }
  void operator()(std::string_view id, bool& field) { required(id, field); }

  // An absent argument is no error here: the field keeps the empty state it was built with, so the
  // caller can tell it from a given value.
  template <class T>
  void operator()(std::string_view id, std::optional<T>& field) {
    if (const T* value = matches_.get_one<T>(id)) field = *value;
  }

  void operator()(std::string_view id, std::vector<std::string>& field) {
    field = matches_.get_many<std::string>(id);
  }

  // The id goes unused, since the nested form hangs on the subcommand, not on an argument. For
  // `live stop`, `matches_` belongs to `live`, and `from_matches` looks up `stop` one level below
  // it.
  void operator()(std::string_view, LiveCommands& field) {
    if (error) return;
    Result<LiveCommands> live = LiveCommands::from_matches(matches_);
    if (live) {
      field = std::move(live).value();
    } else {
      error = std::move(live).error();
    }
  }

 private:
  template <class T>
  void required(std::string_view id, T& field) {
    if (error) return;
    if (const T* value = matches_.get_one<T>(id)) {
      field = *value;
    } else {
      error = ParseError(ErrorKind::missing_required_argument,
                         "the following required argument was not provided: " + std::string(id));
    }
  }

  const Matches& matches_;
};

// Turns the subcommand chosen in `matches` into the variant of `Enum` whose `command_name` equals
// its name. The name comes from `matches`, but the fields are read from `chosen`, one level down.
template <class Enum>
Result<Enum> read_chosen(const Matches& matches) {
  const Matches* chosen = matches.subcommand_matches();
  if (chosen == nullptr) {
    return ParseError(ErrorKind::missing_subcommand,
                      "a subcommand is required but one was not provided");
  }
  const std::string_view name = matches.subcommand_name();
  std::optional<Result<Enum>> result;
  // Returns true once the name fits, even when a field failed, so that the search ends and
  // `result` carries the field's error rather than an unknown-subcommand error.
  const auto try_variant = [&]<class T>(std::type_identity<T>) {
    if (T::command_name != name) return false;
    T value{};
    FieldReader reader(*chosen);
    T::fields(value, reader);
    if (reader.error) {
      result.emplace(std::move(*reader.error));
    } else {
      result.emplace(Enum{std::move(value)});
    }
    return true;
  };
  // The fold over `||` tries the variants in declaration order and stops at the first true, so at
  // most one value is built.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (try_variant(std::type_identity<std::variant_alternative_t<I, typename Enum::Variant>>{}) ||
     ...);
  }
  (std::make_index_sequence<std::variant_size_v<typename Enum::Variant>>{});
  if (!result) {
    return ParseError(ErrorKind::invalid_subcommand,
                      "the subcommand '" + text::lossy_utf8(name) + "' wasn't recognized");
  }
  return std::move(*result);
}

template <class Variant>
std::string_view command_name_of(const Variant& value) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::command_name; }, value);
}

}  // namespace

std::string_view LiveCommands::name() const { return command_name_of(value); }

std::string_view Commands::name() const { return command_name_of(value); }

// Compares whole command names only; a hidden alias from the tree, such as `ask` for `ring`, is
// not found here.
bool Commands::has_name(std::string_view name) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((std::variant_alternative_t<I, Variant>::command_name == name) || ...);
  }
  (std::make_index_sequence<std::variant_size_v<Variant>>{});
}

Result<LiveCommands> LiveCommands::from_matches(const Matches& matches) {
  return read_chosen<LiveCommands>(matches);
}

Result<Commands> Commands::from_matches(const Matches& matches) {
  return read_chosen<Commands>(matches);
}

}  // namespace zell::cli
