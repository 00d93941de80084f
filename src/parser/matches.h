// What the matcher found on a command line: typed values by argument id, in the order given,
// and the chosen subcommand with its own matches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zell::parser {

using Value = std::variant<bool, std::uint64_t, std::uint32_t, std::string, std::filesystem::path>;

enum class ValueSource : std::uint8_t { default_value, command_line };

class Matches {
 public:
  // The first value of `id`; null when the id has no value or holds another type (asking for
  // a type other than the one declared is a mistake of the caller, not of the command line).
  template <class T>
  const T* get_one(std::string_view id) const {
    for (const Entry& entry : entries_) {
      if (entry.id == id) return std::get_if<T>(&entry.value);
    }
    return nullptr;
  }

  // Every value of `id` of type T, in the order given.
  template <class T>
  std::vector<T> get_many(std::string_view id) const {
    std::vector<T> values;
    for (const Entry& entry : entries_) {
      if (entry.id != id) continue;
      if (const T* value = std::get_if<T>(&entry.value)) values.push_back(*value);
    }
    return values;
  }

  bool contains(std::string_view id) const { return source(id).has_value(); }
  std::optional<ValueSource> source(std::string_view id) const;
  // True when some argument was given on the command line (defaults do not count).
  bool has_explicit_values() const;

  bool has_subcommand() const { return !subcommand_.empty(); }
  std::string_view subcommand_name() const { return subcommand_name_; }
  // The chosen subcommand's own matches; null when none was chosen.
  const Matches* subcommand_matches() const {
    return subcommand_.empty() ? nullptr : &subcommand_.front();
  }

  void add(std::string_view id, Value value, ValueSource source);
  void set_subcommand(std::string_view name, Matches matches);

 private:
  struct Entry {
    std::string_view id;
    ValueSource source;
    Value value;
  };
  std::vector<Entry> entries_;
  std::string_view subcommand_name_;
  std::vector<Matches> subcommand_;  // empty, or the one chosen subcommand
};

}  // namespace zell::parser
