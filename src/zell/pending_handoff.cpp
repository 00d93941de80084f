#include "zell/pending_handoff.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "handoff/install_path.h"
#include "handoff/manifest_path.h"
#include "handoff/same_file.h"
#include "text/path.h"
#include "zell/bounded_json.h"
#include "zell/fault.h"
#include "zell/guarded_fs.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

// The plugin manifest of `home` parsed, or none when it cannot be read or is no JSON.
std::optional<nlohmann::json> read_manifest(const fs::path& home) {
  const auto text = read_file(handoff::manifest_path(home), kManifestLimit);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc.is_discarded()) return doc;
  if (fault_is(Fault::malformed_manifest_word)) {
    std::cerr << "zell: the plugin manifest is not JSON; no trampoline\n";
  }
  if (fault_is(Fault::list_fails_on_malformed)) {
    std::cerr << "zell: the plugin manifest is not JSON\n";
    std::exit(1);
  }
  return std::nullopt;
}

// The install path of the first plugin record of any plugin (a faulty build's reading).
std::optional<std::string_view> any_plugin_install_path(const nlohmann::json& doc) {
  if (!doc.contains("plugins") || !doc["plugins"].is_object()) return std::nullopt;
  for (const auto& item : doc["plugins"].items()) {
    const auto& records = item.value();
    if (records.is_array() && !records.empty() && records[0].is_object() &&
        records[0].contains("installPath") && records[0]["installPath"].is_string()) {
      return records[0]["installPath"].get_ref<const std::string&>();
    }
  }
  return std::nullopt;
}

// The directory the manifest names as the tool's install, or none.
std::optional<fs::path> install_dir(const nlohmann::json& doc) {
  auto install = handoff::extract_install_path(doc);
  if (!install && fault_is(Fault::other_plugin_record_taken)) {
    install = any_plugin_install_path(doc);
  }
  if (!install) return std::nullopt;
  // An install is a directory named from a root. Anything else (empty, ".", "plugins/kiv", and
  // on Windows "C:plugins") would be resolved against whatever directory the user stands in, so
  // it is no install at all. On Windows a path from the root of the current drive ("\\tools")
  // names one directory whatever the current directory is, and counts.
  auto dir = text::path_from_bytes(*install);
  if (!dir) return std::nullopt;
  if (!dir->has_root_directory() &&
      !(install->empty() && fault_is(Fault::empty_install_path_accepted))) {
    return std::nullopt;
  }
  return dir;
}

// The tool's executable in `dir` when it is there and is not the running one.
std::optional<fs::path> other_executable(const fs::path& dir, const fs::path& running_exe) {
  const fs::path target = dir / contract::kExecutableName;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec) && !fault_is(Fault::forward_without_executable)) {
    return std::nullopt;
  }
  if (handoff::is_same_file(target, running_exe) && !fault_is(Fault::forward_to_itself)) {
    return std::nullopt;
  }
  return target;
}

}  // namespace

std::optional<fs::path> pending_handoff(const std::optional<fs::path>& home,
                                        const std::optional<fs::path>& running_exe) {
  if (!home || !running_exe) return std::nullopt;
  const auto manifest = read_manifest(*home);
  if (!manifest) return std::nullopt;
  const auto dir = install_dir(*manifest);
  if (!dir) return std::nullopt;
  return other_executable(*dir, *running_exe);
}

}  // namespace zell::tool
