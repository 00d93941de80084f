/*
 * Appends the contract's relative directory and file name to the home, without checking that the
 * file exists.
 */
#include "handoff/manifest_path.h"

#include "handoff/contract.h"

namespace zell::handoff {

std::filesystem::path manifest_path(const std::filesystem::path& home) {
  return home / std::filesystem::path(contract::kManifestRelativeDir) / contract::kManifestFileName;
}

}  // namespace zell::handoff
