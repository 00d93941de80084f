/*
 * Copies through the standard library, replacing an existing target and reporting failure as an
 * error code.
 */
#include "platform/file_copy.h"

namespace zell::platform {

std::error_code copy_executable(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return error;
}

}  // namespace zell::platform
