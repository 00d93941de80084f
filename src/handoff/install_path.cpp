/*
 * Walks the parsed manifest from the plugins object to the plugin's record array and the first
 * record's installPath, giving nullopt at the first step with the wrong shape.
 */
#include "handoff/install_path.h"

#include "handoff/contract.h"

namespace zell::handoff {

namespace {

// Keyed lookup that finds nothing on a value that is not an object.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) noexcept {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) noexcept {
  const nlohmann::json* plugins = member(manifest, "plugins");
  if (plugins == nullptr) return std::nullopt;
  const nlohmann::json* records = member(*plugins, contract::kPluginKey);
  // The empty check must come before front(), which is undefined on an empty array.
  if (records == nullptr || !records->is_array() || records->empty()) return std::nullopt;
  const nlohmann::json* install_path = member(records->front(), "installPath");
  if (install_path == nullptr || !install_path->is_string()) return std::nullopt;
  // get_ptr points at the string stored inside the manifest; a view of a temporary copy would
  // dangle.
  return std::string_view(*install_path->get_ptr<const nlohmann::json::string_t*>());
}

}  // namespace zell::handoff
