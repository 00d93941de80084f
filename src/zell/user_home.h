// Where the user's home is, and the product home the tool keeps its perches in.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/exec.h"

namespace zell::tool {

// USERPROFILE on Windows and HOME elsewhere, each falling back to the other; none when neither
// is set to a non-empty value.
std::optional<std::filesystem::path> home_directory(const platform::Environment& env);

// The product home: KIV_HOME when set and non-empty, else `.kiv` in the home.
std::optional<std::filesystem::path> kiv_home(const platform::Environment& env);

// Where the tool stops trusting links on the way to what it writes: KIV_HOME as given, else the
// home (so that `.kiv` in it must not be a link either).
std::optional<std::filesystem::path> link_free_base(const platform::Environment& env);

}  // namespace zell::tool
