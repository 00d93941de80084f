#include "zell/perch_paths.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "text/path.h"
#include "zell/user_home.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

bool id_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// An id as one component of a path. Valid ids are ASCII and other ids are names read from the
// perch root, so every id names a path.
fs::path component(std::string_view id) { return text::path_from_bytes(id).value(); }

}  // namespace

bool is_valid_perch_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > kMaxPerchIdLength || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), id_char);
}

std::string invalid_id_message(std::string_view command, std::string_view what,
                               std::string_view id) {
  // The id is shown as a JSON string so that control characters cannot reach the terminal.
  const auto shown =
      nlohmann::json(std::string(id)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "zell " + std::string(command) + ": invalid " + std::string(what) + " " + shown +
         ": use 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'";
}

Opening open_perch_home(std::string_view command, std::initializer_list<GivenId> ids,
                        const Invocation& inv) {
  for (const auto& given : ids) {
    if (given.id && !is_valid_perch_id(*given.id)) {
      inv.err << invalid_id_message(command, given.what, *given.id) << '\n';
      return {std::nullopt, 2};
    }
  }
  const auto kiv = kiv_home(inv.env);
  if (!kiv) {
    inv.err << "zell " << command << ": no home directory; set HOME or KIV_HOME\n";
    return {std::nullopt, 1};
  }
  return {PerchHome{*kiv, perch_root(*kiv), link_free_base(inv.env).value_or(*kiv)}, 0};
}

fs::path perch_root(const fs::path& kiv_home) { return kiv_home / contract::kPerchRootName; }

fs::path flat_perch_dir(const fs::path& root, std::string_view id) { return root / component(id); }

fs::path nested_perch_dir(const fs::path& root, std::string_view parent, std::string_view id) {
  return root / component(parent) / contract::kNestedDirName / component(id);
}

std::string psyche_id(std::string_view agent_id) {
  return std::string(agent_id) + std::string(contract::kPsycheSuffix);
}

}  // namespace zell::tool
