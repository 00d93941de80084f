// The declarative side of the command-line parser: a tree of `Command`s, each with its `Arg`s.
//
// Names, value names and texts are views: declare them with string literals (or other storage
// that outlives the tree and every `Matches` produced from it). Building a tree allocates only
// the argument and subcommand vectors.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zell::parser {

enum class ValueType : std::uint8_t {
  text,  // valid UTF-8, the empty string included
  path,  // any operating-system string except the empty one
  u64,   // decimal 0..=18446744073709551615, an optional leading '+'
  u32,   // a signed 64-bit decimal, then required to lie in 0..=4294967295
  flag,  // takes no value: true when given, false when absent
};

class Arg {
  // Defined before its uses, which some compilers need for constant evaluation.
  template <class F>
  constexpr Arg with(F change) const {
    Arg copy = *this;
    change(copy);
    return copy;
  }

 public:
  // A positional argument; its place is its order among the command's positionals.
  static constexpr Arg positional(std::string_view id, std::string_view value_name) {
    Arg arg;
    arg.id_ = id;
    arg.value_name_ = value_name;
    return arg;
  }
  // A named option taking one value: `--long VALUE` or `--long=VALUE`.
  static constexpr Arg option(std::string_view id, std::string_view long_name,
                              std::string_view value_name) {
    Arg arg = positional(id, value_name);
    arg.long_ = long_name;
    return arg;
  }
  static constexpr Arg flag(std::string_view id, std::string_view long_name) {
    Arg arg;
    arg.id_ = id;
    arg.long_ = long_name;
    arg.type_ = ValueType::flag;
    return arg;
  }

  constexpr Arg short_name(char letter) const { return with([&](Arg& a) { a.short_ = letter; }); }
  constexpr Arg type(ValueType type) const { return with([&](Arg& a) { a.type_ = type; }); }
  constexpr Arg required() const { return with([](Arg& a) { a.required_ = true; }); }
  // A default given as text, converted like a value from the command line.
  constexpr Arg default_value(std::string_view text) const {
    return with([&](Arg& a) { a.default_ = text, a.has_default_ = true; });
  }
  // Rejects a command line that gives both this argument and the one with id `other`.
  constexpr Arg conflicts_with(std::string_view other) const {
    return with([&](Arg& a) { a.conflicts_with_ = other; });
  }
  constexpr Arg help(std::string_view text) const { return with([&](Arg& a) { a.help_ = text; }); }
  // A positional list of one or more text values that, from its first value on, takes every
  // later word of the command line, also words that begin with '-'.
  constexpr Arg trailing_list() const { return with([](Arg& a) { a.trailing_list_ = true; }); }

  constexpr std::string_view id() const { return id_; }
  constexpr std::string_view long_name() const { return long_; }
  constexpr char short_name() const { return short_; }
  constexpr std::string_view value_name() const { return value_name_; }
  constexpr std::string_view help() const { return help_; }
  constexpr std::string_view default_text() const { return default_; }
  constexpr std::string_view conflicting_id() const { return conflicts_with_; }
  constexpr ValueType type() const { return type_; }
  constexpr bool is_required() const { return required_; }
  constexpr bool has_default() const { return has_default_; }
  constexpr bool is_positional() const { return long_.empty() && short_ == 0; }
  constexpr bool is_flag() const { return type_ == ValueType::flag; }
  constexpr bool is_trailing_list() const { return trailing_list_; }

 private:
  std::string_view id_;
  std::string_view long_;
  std::string_view value_name_;
  std::string_view help_;
  std::string_view default_;
  std::string_view conflicts_with_;
  ValueType type_ = ValueType::text;
  char short_ = 0;
  bool required_ = false;
  bool has_default_ = false;
  bool trailing_list_ = false;
};

class Command {
 public:
  explicit Command(std::string_view name) : name_(name) {}

  Command&& about(std::string_view text) && { return about_ = text, std::move(*this); }
  Command&& version(std::string_view text) && { return version_ = text, std::move(*this); }
  Command&& hidden() && { return hidden_ = true, std::move(*this); }
  // A second name that selects this command and is never shown in help.
  Command&& hidden_alias(std::string_view name) && { return alias_ = name, std::move(*this); }
  // Records the group `name` of all this command's arguments; a group constrains nothing.
  Command&& group(std::string_view name) && { return group_ = name, std::move(*this); }
  Command&& args(std::initializer_list<Arg> list) && {
    args_.insert(args_.end(), list);
    return std::move(*this);
  }
  Command&& args(std::span<const Arg> list) && {
    args_.insert(args_.end(), list.begin(), list.end());
    return std::move(*this);
  }
  Command&& subcommand(Command sub) && {
    subcommands_.push_back(std::move(sub));
    return std::move(*this);
  }
  Command&& reserve_subcommands(std::size_t count) && {
    subcommands_.reserve(count);
    return std::move(*this);
  }
  Command&& subcommand_required() && { return subcommand_required_ = true, std::move(*this); }
  // Answers a command line that gives this command nothing with its help.
  Command&& arg_required_else_help() && { return help_when_empty_ = true, std::move(*this); }

  std::string_view name() const { return name_; }
  std::string_view about() const { return about_; }
  std::string_view version() const { return version_; }
  std::string_view alias() const { return alias_; }
  std::string_view group_name() const { return group_; }
  bool is_hidden() const { return hidden_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_arg_required_else_help() const { return help_when_empty_; }
  const std::vector<Arg>& arguments() const { return args_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }

  // The subcommand called `name` or having it as its alias; null when there is none.
  const Command* find_subcommand(std::string_view name) const;
  const Arg* find_arg(std::string_view id) const;

 private:
  std::string_view name_;
  std::string_view about_;
  std::string_view version_;
  std::string_view alias_;
  std::string_view group_;
  bool hidden_ = false;
  bool subcommand_required_ = false;
  bool help_when_empty_ = false;
  std::vector<Arg> args_;
  std::vector<Command> subcommands_;
};

}  // namespace zell::parser
