// The debug rendering of the parsed form: `Poll { id: "a", timeout: 500, parent: None, ... }`.
#include <string>
#include <type_traits>
#include <variant>

#include "cli/cli.h"
#include "text/quote.h"

namespace zell::cli {

namespace {

// Matches only a plain std::optional. render deduces T from `const T&`, so no outer const or
// reference gets in the way.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
std::string render(const T& value) {
  // Must precede the integral test: bool is an integral type too, and std::to_string would print
  // true as 1.
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return text::debug_quoted(value);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return text::debug_quoted_path(value);
  } else if constexpr (is_optional<T>::value) {
    return value ? "Some(" + render(*value) + ")" : std::string("None");
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    std::string out = "[";
    for (const std::string& item : value) {
      // `out` starts as "[", of size 1, so a larger size means that an item came before.
      if (out.size() > 1) out += ", ";
      out += text::debug_quoted(item);
    }
    return out + "]";
  } else {
    // Reached for the LiveCommands inside Live and the Commands inside an optional. It leads back
    // to render_variant, so nested commands render recursively.
    return debug_string(value);
  }
}

template <class Variant>
std::string render_variant(const Variant& value) {
  return std::visit(
      [](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        std::string out(T::variant_name);
        bool first = true;
        T::fields(command, [&](std::string_view id, const auto& field) {
          out += first ? " { " : ", ";
          first = false;
          out += id;
          out += ": ";
          out += render(field);
        });
        // `first` is still true when the command has no fields; then no brace was opened and none
        // is closed.
        if (!first) out += " }";
        return out;
      },
      value);
}

}  // namespace

std::string debug_string(const LiveCommands& command) { return render_variant(command.value); }

std::string debug_string(const Commands& command) { return render_variant(command.value); }

std::string debug_string(const std::optional<Commands>& command) { return render(command); }

}  // namespace zell::cli
