/*
 * Turns a list of words into typed values in one pass from left to right, or into a single error
 * that ends the parse. One cursor serves all levels of the tree: a level reads options and
 * positionals until it meets a subcommand name, then recurses, and the inner level consumes the
 * rest. Given values and defaults share one conversion; defaults are filled in after a level's
 * words are used up and before its checks run. The chain of commands entered so far is kept
 * alongside, because usage lines and help pages are rendered from it at the moment an error
 * arises.
 */
#include "parser/matcher.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "parser/help.h"
#include "text/path.h"
#include "text/utf8.h"

namespace zell::parser {

namespace {

// A step of the matching that gives nothing back: done, or the error that ends the parse.
using Step = Result<void>;

// A word that is read as an option or flag name: it begins with '-' and is not a lone '-'.
bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view part : parts) text += part;
  return text;
}

// The word may hold any bytes, so it goes through the lossy conversion before it becomes part of a
// message.
std::string quote(std::string_view word) { return concat({"'", text::lossy_utf8(word), "'"}); }

enum class NumberError { empty, invalid_digit, too_large, too_small };

std::string_view describe(NumberError error) {
  switch (error) {
    case NumberError::empty:
      return "cannot parse integer from empty string";
    case NumberError::invalid_digit:
      return "invalid digit found in string";
    case NumberError::too_large:
      return "number too large to fit in target type";
    case NumberError::too_small:
      return "number too small to fit in target type";
  }
  return "invalid number";
}

// Sign and magnitude are kept apart so that -9223372036854775808, whose magnitude is one above the
// signed maximum, can still be held and printed.
struct Decimal {
  std::uint64_t magnitude = 0;
  bool negative = false;
};

// Decimal digits with an optional sign ('-' only when `allow_minus`). The magnitude must fit
// `limit` (or `limit + 1` for a negative number).
base::Expected<Decimal, NumberError> parse_decimal(std::string_view text, bool allow_minus,
                                                   std::uint64_t limit) {
  if (text.empty()) return NumberError::empty;
  bool negative = false;
  if (text[0] == '+' || (allow_minus && text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
    // A sign without digits is an invalid digit, not an empty text.
    if (text.empty()) return NumberError::invalid_digit;
  }
  // The addition cannot wrap: the caller that passes the largest 64-bit limit does not allow a
  // minus.
  const std::uint64_t max = negative ? limit + 1 : limit;
  // All characters are checked before any arithmetic, so a long text with a stray letter is
  // reported as an invalid digit and not as too large.
  for (const char c : text) {
    if (c < '0' || c > '9') return NumberError::invalid_digit;
  }
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests the next step without overflowing. For the limit 18446744073709551615 and the
    // magnitude 1844674407370955161, a digit 5 gives the bound 1844674407370955161 and passes,
    // while a digit 6 gives 1844674407370955160 and is rejected.
    if (magnitude > (max - digit) / 10) {
      return negative ? NumberError::too_small : NumberError::too_large;
    }
    magnitude = magnitude * 10 + digit;
  }
  return Decimal{magnitude, negative};
}

// Holds the state of one parse and is meant for a single run: a failed step returns at once and
// leaves the cursor and the path where they were. The words and the program name are views, so
// their storage must outlive the object.
class Matcher {
 public:
  Matcher(std::span<const std::string> words, std::string_view bin_name)
      : words_(words), bin_name_(bin_name) {}

  // Handles one level of the tree and calls itself for a subcommand. `position` counts the
  // positionals filled at this level, and `options_ended` is also local to it.
  Step match(const Command& command, Matches& out) {
    path_.push_back(&command);
    std::size_t position = 0;
    bool options_ended = false;
    while (next_ < words_.size()) {
      const std::string& word = words_[next_];
      if (!options_ended) {
        // Must come before the option test, which would otherwise read "--" as a long option with
        // an empty name. After it, words are positionals only, so subcommand names are no longer
        // recognised either.
        if (word == "--") {
          options_ended = true;
          ++next_;
          continue;
        }
        if (looks_like_option(word)) {
          ++next_;
          // Reading `word[1]` is within bounds because an option word has at least two characters.
          // The cursor has already moved on, so the option can take the following word as its
          // value.
          Step done =
              word[1] == '-' ? long_option(command, word, out) : short_options(command, word, out);
          if (!done) return done;
          continue;
        }
        // A subcommand name is looked for only before the first positional; later words fill
        // positionals even if they match a name.
        if (position == 0 && !command.subcommands().empty()) {
          ++next_;
          // Tested before the declared names, so a declared subcommand called `help` would not be
          // reached.
          if (word == "help") return help_subcommand();
          const Command* sub = command.find_subcommand(word);
          if (sub == nullptr) {
            return error(ErrorKind::invalid_subcommand,
                         concat({"unrecognized subcommand ", quote(word)}));
          }
          Matches sub_matches;
          // The inner level runs its own checks before it returns, so its errors are reported
          // ahead of this level's missing or conflicting arguments.
          if (Step done = match(*sub, sub_matches); !done) return done;
          out.set_subcommand(sub->name(), std::move(sub_matches));
          // The inner level has used up all remaining words, so only this level's checks are left.
          break;
        }
      }
      const Arg* arg = nth_positional(command, position);
      if (arg == nullptr) {
        return unexpected(word);
      }
      if (arg->is_trailing_list()) {
        // Starts with the current word, which the cursor has not passed yet, and bypasses the
        // option test for all the words after it.
        for (; next_ < words_.size(); ++next_) {
          if (Step done = add_value(*arg, words_[next_], out); !done) return done;
        }
        break;
      }
      ++next_;
      ++position;
      if (Step done = add_value(*arg, word, out); !done) return done;
    }
    // The checks need the path to end at this command for their usage line, hence the pop comes
    // after them.
    Step result = finish(command, out);
    path_.pop_back();
    return result;
  }

 private:
  // The usage line is rendered from the path as it stands now, so this must be called before the
  // failing command is popped.
  ParseError error(ErrorKind kind, std::string message) const {
    ParseError error(kind, std::move(message));
    error.set_usage(render_usage(path_, bin_name_));
    return error;
  }

  ParseError unexpected(std::string_view word) const {
    return error(ErrorKind::unexpected_argument,
                 concat({"unexpected argument ", quote(word), " found"}));
  }

  ParseError help() const {
    return ParseError(ErrorKind::display_help, render_help(path_, bin_name_));
  }

  static const Arg* nth_positional(const Command& command, std::size_t n) {
    for (const Arg& arg : command.arguments()) {
      // `n` is decremented only at positionals, as the first condition guards it. With n = 1 the
      // first positional is skipped and the second returned.
      if (arg.is_positional() && n-- == 0) return &arg;
    }
    return nullptr;
  }

  // The word after an option, when it can be the option's value.
  std::optional<std::string_view> next_value() {
    // The word is consumed only on success. A lone "-" is accepted as a value, but "-5" or "--" is
    // not; a value that begins with '-' has to be attached to the option.
    if (next_ >= words_.size() || looks_like_option(words_[next_])) return {};
    return words_[next_++];
  }

  Step missing_value(const Arg& arg) const {
    return error(ErrorKind::invalid_value, concat({"a value is required for '", display_name(arg),
                                                   "' but none was supplied"}));
  }

  Step value_for_flag(std::string_view flag, std::string_view value) const {
    return error(ErrorKind::too_many_values, concat({"unexpected value ", quote(value), " for '",
                                                     flag, "' found; no more were expected"}));
  }

  Step long_option(const Command& command, std::string_view word, Matches& out) {
    std::string_view name = word.substr(2);
    std::optional<std::string_view> attached;
    // Splits at the first '=', so "--set=a=b" gives the name "set" and the value "a=b". An
    // attached value can be empty, which differs from none at all.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // The command's own version decides whether the option exists, while the printed text is
    // rendered from the root.
    const bool is_version = name == "version" && !command.version().empty();
    // The built-in names are tested before the declared arguments and therefore take precedence
    // over them.
    if (name == "help" || is_version) {
      if (attached) return value_for_flag(word.substr(0, 2 + name.size()), *attached);
      if (is_version) return ParseError(ErrorKind::display_version, render_version(*path_.front()));
      return help();
    }
    const Arg* arg = nullptr;
    for (const Arg& candidate : command.arguments()) {
      if (!candidate.long_name().empty() && candidate.long_name() == name) arg = &candidate;
    }
    if (arg == nullptr) return unexpected(word);
    if (arg->is_flag()) {
      if (attached) return value_for_flag(display_name(*arg), *attached);
      return add_value(*arg, {}, out);
    }
    // Only an option without an attached value looks at the next word, so "--name=" passes on an
    // empty value and leaves that word alone.
    if (!attached) attached = next_value();
    if (!attached) return missing_value(*arg);
    return add_value(*arg, *attached, out);
  }

  // Reads a cluster letter by letter: flags are recorded and the scan goes on, while the first
  // option that takes a value claims the rest of the word. With a flag `a` and an option `n`,
  // "-an5" sets `a` and gives `n` the value "5".
  Step short_options(const Command& command, std::string_view word, Matches& out) {
    for (std::size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      if (letter == 'h') return help();
      if (letter == 'V' && !command.version().empty()) {
        return ParseError(ErrorKind::display_version, render_version(*path_.front()));
      }
      const Arg* arg = nullptr;
      for (const Arg& candidate : command.arguments()) {
        if (candidate.short_name() == letter) arg = &candidate;
      }
      if (arg == nullptr) {
        // A byte outside ASCII is only part of a character, so the whole word is reported in place
        // of a broken fragment.
        const bool ascii = static_cast<unsigned char>(letter) < 0x80;
        return unexpected(ascii ? concat({"-", word.substr(k, 1)}) : std::string(word));
      }
      if (arg->is_flag()) {
        if (Step done = add_value(*arg, {}, out); !done) return done;
        continue;
      }
      std::optional<std::string_view> value;
      if (k + 1 < word.size()) {
        // Both "-n5" and "-n=5" give "5": a single '=' after the letter is skipped. For "-n=" the
        // start equals the word's length, which `substr` allows, and the value is empty.
        value = word.substr(word[k + 1] == '=' ? k + 2 : k + 1);
      } else {
        value = next_value();
      }
      if (!value) return missing_value(*arg);
      return add_value(*arg, *value, out);
    }
    return {};
  }

  // `help [COMMAND]...`: the help of the command that the names lead to.
  Step help_subcommand() {
    for (; next_ < words_.size(); ++next_) {
      const std::string& name = words_[next_];
      // `help help` describes the help subcommand itself, and `help` after other names does the
      // same for the command they lead to.
      if (name == "help" && !path_.back()->subcommands().empty()) {
        return ParseError(ErrorKind::display_help, render_help_subcommand_help(path_, bin_name_));
      }
      const Command* sub = path_.back()->find_subcommand(name);
      if (sub == nullptr) {
        return error(ErrorKind::invalid_subcommand,
                     concat({"unrecognized subcommand ", quote(name)}));
      }
      path_.push_back(sub);
    }
    return help();
  }

  Step add_value(const Arg& arg, std::string_view raw, Matches& out) {
    // Defaults are added only after the words are read, so an entry found here comes from an
    // earlier word. Flags are held to this too: giving one twice is an error.
    if (!arg.is_trailing_list() && out.source(arg.id()) == ValueSource::command_line) {
      return error(
          ErrorKind::argument_used_multiple_times,
          concat({"the argument '", display_name(arg), "' cannot be used multiple times"}));
    }
    return convert(arg, raw, ValueSource::command_line, out);
  }

  Step convert(const Arg& arg, std::string_view raw, ValueSource source, Matches& out) const {
    const auto invalid = [&](ErrorKind kind, std::string_view reason) {
      return error(
          kind, concat({"invalid value ", quote(raw), " for '", display_name(arg), "': ", reason}));
    };
    if (arg.type() == ValueType::flag) {
      // A flag has no text to parse; its value follows from the source, true from the command line
      // and false when filled in afterwards.
      out.add(arg.id(), source == ValueSource::command_line, source);
      return {};
    }
    if (arg.type() == ValueType::path) {
      // An empty path counts as a missing value, whereas an empty text is accepted further down.
      if (raw.empty()) return missing_value(arg);
      std::optional<std::filesystem::path> path = text::path_from_bytes(raw);
      if (!path) return error(ErrorKind::invalid_utf8, "invalid UTF-8 was detected");
      out.add(arg.id(), std::move(*path), source);
      return {};
    }
    if (!text::is_valid_utf8(raw)) {
      return error(ErrorKind::invalid_utf8, "invalid UTF-8 was detected");
    }
    switch (arg.type()) {
      case ValueType::u64: {
        const auto number = parse_decimal(raw, false, std::numeric_limits<std::uint64_t>::max());
        if (!number) return invalid(ErrorKind::invalid_value, describe(number.error()));
        out.add(arg.id(), number->magnitude, source);
        return {};
      }
      case ValueType::u32: {
        constexpr auto kI64Max =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // Parses over the signed 64-bit range first, so the two failures differ: 4294967296 parses
        // and then fails the range check, while 9223372036854775808 is already too large to parse.
        const auto number = parse_decimal(raw, true, kI64Max);
        if (!number) return invalid(ErrorKind::invalid_value, describe(number.error()));
        const auto [magnitude, negative] = *number;
        // "-0" passes and is stored as 0; any other negative number is out of range.
        if ((negative && magnitude != 0) || magnitude > std::numeric_limits<std::uint32_t>::max()) {
          return invalid(ErrorKind::value_validation,
                         concat({negative ? "-" : "", std::to_string(magnitude),
                                 " is not in 0..=4294967295"}));
        }
        out.add(arg.id(), static_cast<std::uint32_t>(magnitude), source);
        return {};
      }
      default:
        out.add(arg.id(), std::string(raw), source);
        return {};
    }
  }

  // The order of the steps decides which error wins: help for an empty command, then a missing
  // subcommand, then conflicts, then missing arguments.
  Step finish(const Command& command, Matches& out) const {
    for (const Arg& arg : command.arguments()) {
      // Skips given arguments, so a default does not add a second entry. Arguments with a default
      // then count as present in the check for required ones.
      if (out.contains(arg.id())) continue;
      if (arg.is_flag() || arg.has_default()) {
        if (Step done = convert(arg, arg.default_text(), ValueSource::default_value, out); !done) {
          return done;
        }
      }
    }
    if (command.is_arg_required_else_help() && !out.has_subcommand() &&
        !out.has_explicit_values()) {
      return help();
    }
    if (command.is_subcommand_required() && !out.has_subcommand()) {
      std::string names;
      for (const Command& sub : command.subcommands()) {
        if (sub.is_hidden()) continue;
        names += names.empty() ? "" : ", ";
        names += sub.name();
      }
      return error(ErrorKind::missing_subcommand,
                   concat({"'", render_command_line(path_, bin_name_),
                           "' requires a subcommand but one was not provided\n  [subcommands: ",
                           names, ", help]"}));
    }
    for (const Arg& arg : command.arguments()) {
      // Only explicit values conflict; a default on either side is ignored. Declaring the conflict
      // on one of the two arguments is enough, whatever their order on the command line.
      if (arg.conflicting_id().empty() || out.source(arg.id()) != ValueSource::command_line)
        continue;
      const Arg* other = command.find_arg(arg.conflicting_id());
      if (other != nullptr && out.source(other->id()) == ValueSource::command_line) {
        return error(ErrorKind::argument_conflict,
                     concat({"the argument '", display_name(arg), "' cannot be used with '",
                             display_name(*other), "'"}));
      }
    }
    // Collects all missing arguments, so that one error lists them together.
    std::string missing;
    for (const Arg& arg : command.arguments()) {
      if (arg.is_required() && !out.contains(arg.id())) {
        missing += "\n  ";
        missing += display_name(arg);
      }
    }
    if (!missing.empty()) {
      return error(ErrorKind::missing_required_argument,
                   concat({"the following required arguments were not provided:", missing}));
    }
    return {};
  }

  std::span<const std::string> words_;
  std::string_view bin_name_;
  // Index of the first word not yet consumed, shared by all levels of the recursion.
  std::size_t next_ = 0;
  // From the root to the command being matched; the pointers refer into the caller's tree.
  std::vector<const Command*> path_;
};

}  // namespace

// The result is a view into `argv` or `fallback`. Both separators count on every platform:
// "/usr/bin/zell" gives "zell", and a name that ends in a separator gives the fallback.
std::string_view program_name(std::span<const std::string> argv, std::string_view fallback) {
  if (argv.empty()) return fallback;
  std::string_view name = argv.front();
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return name.empty() ? fallback : name;
}

Result<Matches> get_matches(const Command& root, std::span<const std::string> argv) {
  // An empty span is passed on as it is, since `subspan(1)` needs at least one element.
  const std::span<const std::string> words = argv.empty() ? argv : argv.subspan(1);
  Matcher matcher(words, program_name(argv, root.name()));
  Matches matches;
  if (Step done = matcher.match(root, matches); !done) return std::move(done).error();
  return matches;
}

}  // namespace zell::parser
