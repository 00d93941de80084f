/*
 * Works out the user's home, the product home and the manifest path from the environment it is
 * handed, and decides from the manifest whether another installed executable should take over. The
 * directory lookups return none when no variable gives a usable value, and pending_handoff takes
 * that none as input and answers none. It then narrows step by step: read, parse, extract the
 * install path, check its form, check the file, compare it with the running executable. A step
 * that fails ends the search with none, unless a fault_is test that holds changes that decision.
 */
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

// An empty value counts as unset, so callers go on to their next choice: outside Windows, with
// HOME empty and USERPROFILE set, home_directory returns the USERPROFILE path.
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

// Tests KIV_HOME exactly as kiv_home does; the two must stay in step so that the base is the
// product home itself or its parent. With only HOME=/home/u set, kiv_home gives /home/u/.kiv and
// this gives /home/u.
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
  auto install = handoff::extract_install_path(doc);
  if (!install && fault_is(Fault::other_plugin_record_taken) && doc.contains("plugins") &&
      doc["plugins"].is_object()) {
    for (const auto& item : doc["plugins"].items()) {
      const auto& records = item.value();
      if (records.is_array() && !records.empty() && records[0].is_object() &&
          records[0].contains("installPath") && records[0]["installPath"].is_string()) {
        install = records[0]["installPath"].get_ref<const std::string&>();
        break;
      }
    }
  }
  if (!install) return std::nullopt;
  // An install is a directory named from a root. Anything else (empty, ".", "plugins/kiv", and
  // on Windows "C:plugins") would be resolved against whatever directory the user stands in, so
  // it is no install at all. On Windows a path from the root of the current drive ("\\tools")
  // names one directory whatever the current directory is, and counts.
  const fs::path dir = path_from_utf8(*install);
  if (!dir.has_root_directory() &&
      !(install->empty() && fault_is(Fault::empty_install_path_accepted))) {
    return std::nullopt;
  }

  const fs::path target = dir / contract::kExecutableName;
  std::error_code ec;
  // With an error_code this returns false instead of throwing when the file is missing or cannot
  // be examined, so both cases end as no handoff.
  if (!fs::is_regular_file(target, ec) && !fault_is(Fault::forward_without_executable)) {
    return std::nullopt;
  }
  // Without this comparison the installed copy, once running, would find itself in the manifest
  // and be told to hand off to itself again.
  if (handoff::is_same_file(target, *running_exe) && !fault_is(Fault::forward_to_itself)) {
    return std::nullopt;
  }
  return target;
}

// The whole value is compared, so "true" or "11" leaves the switch off, as does an unset variable.
bool switch_on(const platform::Environment& env, std::string_view name) {
  const auto v = platform::find_env(env, std::string(name));
  if (fault_is(Fault::switch_any_value_on)) return v && !v->empty();
  return v && *v == contract::kSwitchOn;
}

}  // namespace zell::tool
