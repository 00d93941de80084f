// Ties the parsed form (commands.h) to the grammar (a command tree): the two share only command
// names and argument ids, and an optional field whose id or value type matches no argument
// would simply read as absent. `form_drift` lists every place where they disagree:
//   - a variant whose command the tree lacks, or a subcommand of the tree no variant reads;
//   - a field that names no argument of its command, or reads it with another value type or
//     shape than the argument has (see `FieldCheck` for what each field type reads);
//   - an argument of a command that no field reads.
// The unit tests run it over the tool's own tree; it costs the parser nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/vocabulary.h"
#include "cli/commands.h"

namespace zell::cli {

template <class Form>
std::vector<std::string> form_drift(const Command& command, const std::string& path);

namespace form_check_detail {

// The value type an argument must have for the matcher to store a value of type T.
// A field type without a case here does not compile: teach this check what it reads first.
template <class T>
constexpr ValueType value_type_of() {
  if constexpr (std::is_same_v<T, bool>) {
    return ValueType::flag;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return ValueType::text;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return ValueType::path;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return ValueType::u64;
  } else {
    static_assert(std::is_same_v<T, std::uint32_t>, "a field type the matcher stores no value of");
    return ValueType::u32;
  }
}

constexpr std::string_view type_name(ValueType type) {
  switch (type) {
    case ValueType::text: return "text";
    case ValueType::path: return "path";
    case ValueType::u64: return "u64";
    case ValueType::u32: return "u32";
    case ValueType::flag: return "flag";
  }
  return "?";
}

template <class T>
concept form = requires { typename T::Variant; };

// Visits the fields of one variant against its command, as `FieldReader` (extract.cpp) reads
// them: a plain field needs a value on every command line (a flag, or a required or defaulted
// argument); an optional field reads one value if there is one; a list field reads every value
// of a trailing list; a form field reads the command's subcommands.
class FieldCheck {
 public:
  FieldCheck(const Command& command, std::string path, std::vector<std::string>& drifts)
      : command_(command), path_(std::move(path)), drifts_(drifts) {}

  template <class T>
  void operator()(std::string_view id, const T&) {
    if (const Arg* arg = reads(id, value_type_of<T>(), false); arg != nullptr) {
      if (!arg->is_flag() && !arg->is_required() && !arg->has_default()) {
        drift(id, "is always set, but the argument is neither required nor defaulted");
      }
    }
  }
  template <class T>
  void operator()(std::string_view id, const std::optional<T>&) {
    reads(id, value_type_of<T>(), false);
  }
  void operator()(std::string_view id, const std::vector<std::string>&) {
    reads(id, ValueType::text, true);
  }
  template <form T>
  void operator()(std::string_view, const T&) {
    const std::vector<std::string> nested = form_drift<T>(command_, path_);
    drifts_.insert(drifts_.end(), nested.begin(), nested.end());
  }

  // Reports each argument of the command that no field read.
  void report_unread() {
    for (const Arg& arg : command_.arguments()) {
      if (std::find(read_.begin(), read_.end(), arg.id()) == read_.end()) {
        drifts_.push_back(path_ + ": argument '" + std::string(arg.id()) + "' is read by no field");
      }
    }
  }

 private:
  const Arg* reads(std::string_view id, ValueType type, bool list) {
    read_.push_back(id);
    const Arg* arg = command_.find_arg(id);
    if (arg == nullptr) {
      drift(id, "names no argument of the command");
      return nullptr;
    }
    if (arg->type() != type) {
      drift(id, "reads " + std::string(type_name(type)) + ", but the argument is " +
                    std::string(type_name(arg->type())));
      return nullptr;
    }
    if (arg->is_trailing_list() != list) {
      drift(id, list ? "reads a list, but the argument is a single value"
                     : "reads a single value, but the argument is a list");
      return nullptr;
    }
    return arg;
  }

  void drift(std::string_view id, const std::string& what) {
    drifts_.push_back(path_ + ": field '" + std::string(id) + "' " + what);
  }

  const Command& command_;
  std::string path_;
  std::vector<std::string>& drifts_;
  std::vector<std::string_view> read_;
};

}  // namespace form_check_detail

// Where the parsed form `Form` (an enumeration such as `Commands`) and the subcommands of
// `command` disagree, one line each, prefixed with the command path (`path`, then the
// subcommand's name); empty when they agree.
template <class Form>
std::vector<std::string> form_drift(const Command& command, const std::string& path) {
  std::vector<std::string> drifts;
  std::vector<std::string_view> names;
  const auto check = [&]<class T>(std::type_identity<T>) {
    names.push_back(T::command_name);
    const std::string sub_path = path + " " + std::string(T::command_name);
    const Command* sub = command.find_subcommand(T::command_name);
    if (sub == nullptr || sub->name() != T::command_name) {
      drifts.push_back(sub_path + ": variant " + std::string(T::variant_name) +
                       " names no subcommand");
      return;
    }
    const T value{};
    form_check_detail::FieldCheck fields(*sub, sub_path, drifts);
    T::fields(value, fields);
    fields.report_unread();
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check(std::type_identity<std::variant_alternative_t<I, typename Form::Variant>>{}), ...);
  }
  (std::make_index_sequence<std::variant_size_v<typename Form::Variant>>{});
  for (const Command& sub : command.subcommands()) {
    if (std::find(names.begin(), names.end(), sub.name()) == names.end()) {
      drifts.push_back(path + " " + std::string(sub.name()) + ": subcommand has no variant");
    }
  }
  return drifts;
}

// The same for the tool's whole tree: `root` is what `Cli::build_command` returns, read as `Cli`
// reads it (the chosen command only; the root declares no arguments of its own).
inline std::vector<std::string> form_drift(const Command& root) {
  std::vector<std::string> drifts = form_drift<Commands>(root, std::string(root.name()));
  for (const Arg& arg : root.arguments()) {
    drifts.push_back(std::string(root.name()) + ": argument '" + std::string(arg.id()) +
                     "' is read by no field");
  }
  return drifts;
}

}  // namespace zell::cli
