#include "zell/pending_handoff.h"

#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "handoff/install_path.h"
#include "handoff/manifest_path.h"
#include "handoff/same_file.h"
#include "text/path.h"
#include "zell/bounded_json.h"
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
  return std::nullopt;
}

// The directory the manifest names as the tool's install, or none.
std::optional<fs::path> install_dir(const nlohmann::json& doc) {
  const auto install = handoff::extract_install_path(doc);
  if (!install) return std::nullopt;
  // An install is a directory named from a root. Anything else (empty, ".", "plugins/kiv", and
  // on Windows "C:plugins") would be resolved against whatever directory the user stands in, so
  // it is no install at all. On Windows a path from the root of the current drive ("\\tools")
  // names one directory whatever the current directory is, and counts.
  auto dir = text::path_from_bytes(*install);
  if (!dir) return std::nullopt;
  if (!dir->has_root_directory()) return std::nullopt;
  return dir;
}

// The tool's executable in `dir` when it is there and is not the running one.
std::optional<fs::path> other_executable(const fs::path& dir, const fs::path& running_exe) {
  const fs::path target = dir / contract::kExecutableName;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  if (handoff::is_same_file(target, running_exe)) return std::nullopt;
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
