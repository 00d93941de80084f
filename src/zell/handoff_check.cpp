#include "zell/handoff_check.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "handoff/install_path.h"
#include "handoff/same_file.h"
#include "zell/fault.h"
#include "zell/perch.h"
#include "zell/text.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> non_empty(const platform::Environment& env, std::string_view name) {
  auto v = platform::find_env(env, std::string(name));
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<fs::path> home_directory(const platform::Environment& env) {
#ifdef _WIN32
  constexpr std::string_view first = contract::kUserProfileVar, second = contract::kHomeVar;
#else
  constexpr std::string_view first = contract::kHomeVar, second = contract::kUserProfileVar;
#endif
  if (auto v = non_empty(env, first)) return path_from_utf8(*v);
  if (auto v = non_empty(env, second)) return path_from_utf8(*v);
  return std::nullopt;
}

std::optional<fs::path> kiv_home(const platform::Environment& env) {
  if (auto v = non_empty(env, contract::kKivHomeVar)) return path_from_utf8(*v);
  if (auto home = home_directory(env)) return *home / contract::kKivDirName;
  return std::nullopt;
}

std::optional<fs::path> link_free_base(const platform::Environment& env) {
  if (auto v = non_empty(env, contract::kKivHomeVar)) return path_from_utf8(*v);
  return home_directory(env);
}

fs::path manifest_path(const fs::path& home) {
  return home / fs::path(contract::kManifestRelativeDir) / contract::kManifestFileName;
}

std::optional<fs::path> pending_handoff(const std::optional<fs::path>& home,
                                        const std::optional<fs::path>& running_exe) {
  if (!home || !running_exe) return std::nullopt;
  const auto text = read_file(manifest_path(*home), kManifestLimit);
  if (!text) return std::nullopt;
  const auto doc = parse_json(*text);
  if (doc.is_discarded()) {
    if (fault_is(Fault::malformed_manifest_word)) {
      std::cerr << "zell: the plugin manifest is not JSON; no trampoline\n";
    }
    if (fault_is(Fault::list_fails_on_malformed)) {
      std::cerr << "zell: the plugin manifest is not JSON\n";
      std::exit(1);
    }
    return std::nullopt;
  }
  const auto install = handoff::extract_install_path(doc);
  if (!install || install->empty()) return std::nullopt;

  const fs::path target = path_from_utf8(*install) / contract::kExecutableName;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  if (handoff::is_same_file(target, *running_exe) && !fault_is(Fault::forward_to_itself)) {
    return std::nullopt;
  }
  return target;
}

bool switch_on(const platform::Environment& env, std::string_view name) {
  const auto v = platform::find_env(env, std::string(name));
  return v && *v == contract::kSwitchOn;
}

}  // namespace zell::tool
