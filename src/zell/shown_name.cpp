#include "zell/shown_name.h"

#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace zell::tool {

std::string shown_name(std::string_view name) {
  // Printable ASCII and well-formed UTF-8 without C1 controls (U+0080 to U+009F) pass as they are.
  bool plain = true;
  for (std::size_t i = 0; i < name.size() && plain;) {
    const text::Decoded d = text::decode_utf8(name, i);
    plain = d.valid && d.code >= 0x20 && d.code != 0x7F && (d.code < 0x80 || d.code > 0x9F);
    i += d.length;
  }
  if (plain) return std::string(name);
  return nlohmann::json(std::string(name))
      .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace zell::tool
