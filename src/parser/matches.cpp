/*
 * Keeps matched values in a flat list in insertion order, where an id can occur several times and
 * lookups stop at its first entry.
 */
#include "parser/matches.h"

#include <algorithm>
#include <utility>

namespace zell::parser {

std::optional<ValueSource> Matches::source(std::string_view id) const {
  for (const Entry& entry : entries_) {
    if (entry.id == id) return entry.source;
  }
  return std::nullopt;
}

bool Matches::has_explicit_values() const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry& e) { return e.source == ValueSource::command_line; });
}

void Matches::add(std::string_view id, Value value, ValueSource source) {
  entries_.push_back(Entry{id, source, std::move(value)});
}

void Matches::set_subcommand(std::string_view name, Matches matches) {
  subcommand_name_ = name;
  // Clearing first keeps at most one element, which the accessors rely on when they read the
  // front.
  subcommand_.clear();
  subcommand_.push_back(std::move(matches));
}

}  // namespace zell::parser
