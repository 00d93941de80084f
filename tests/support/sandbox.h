// Sandbox homes and the files the scenarios put into them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/temp_dir.h"

namespace zell::test {

// A throw-away home directory, owned by one scenario, removed with everything in it when the
// owner ends (removal errors ignored).
class Sandbox {
 public:
  explicit Sandbox(platform::TempDir dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& path() const noexcept { return dir_.path(); }

 private:
  platform::TempDir dir_;
};

// A temporary directory for an install of the CLI under test, apart from any sandbox. A
// failure stops the scenario with the system's description.
platform::TempDir make_install_dir();

// Creates a sandbox with `.claude/plugins/`, the settings and live-agent registry files, and
// the plugin manifest when `manifest` is given (written byte for byte, never checked).
Sandbox make_sandbox(std::optional<std::string_view> manifest = std::nullopt);

// The plugin manifest text whose "kiv@tesmo" install path is `install_dir`. Writes nothing. A
// directory whose path is not UTF-8 (a TMPDIR that is not) stops the scenario with a message
// that says so: JSON cannot hold such a path.
std::string write_plugin_manifest(const std::filesystem::path& install_dir);

// Writes the flat listener perch of `id` under `home` (its info.json names this process) and
// returns the perch directory, `home/.kiv/zellery/{id}`. An existing inbox keeps its files.
std::filesystem::path seed_listener_perch(const std::filesystem::path& home, std::string_view id);

// The manifest path of a home: `.claude/plugins/installed_plugins.json`.
std::filesystem::path manifest_path(const std::filesystem::path& home);

// Writes `bytes` to `path` exactly; a failure stops the scenario with the system's description.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` with its missing parents; a failure stops the scenario with the system's
// description.
void make_directories(const std::filesystem::path& path);

}  // namespace zell::test
