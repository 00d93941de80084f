// In-process scenarios of the handoff library: the install-path lookup and the same-file check.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "handoff/install_path.h"
#include "handoff/same_file.h"
#include "scenarios/scenario.h"

namespace zell::scenarios {

namespace {

nlohmann::json parse_manifest(std::string_view text) {
  // The false turns exceptions off: bad text comes back as a discarded value, which becomes a
  // scenario failure that shows the text.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded())
    harness::fail("manifest text does not parse as JSON: " + std::string(text));
  return doc;
}

}  // namespace

ZELL_SCENARIO(extract_from_valid_manifest) {
  const auto manifest = parse_manifest(
      R"({"version":2,"plugins":{"kiv@tesmo":[{"installPath":"/path/to/kiv","version":"1.8.5"}]}})");
  harness::require_eq(handoff::extract_install_path(manifest),
                      std::optional<std::string_view>("/path/to/kiv"));
}

// The other plugin's record has an installPath as well, so a lookup that takes the first record it
// finds would return "/x" instead of nothing.
ZELL_SCENARIO(extract_from_missing_plugin) {
  const auto manifest =
      parse_manifest(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
  harness::require_eq(handoff::extract_install_path(manifest), std::optional<std::string_view>());
}

// The scenario creates no file at this path, so equal paths must be enough for a yes, whether or
// not the file can be opened.
ZELL_SCENARIO(is_same_file_literal_path_equality) {
  const std::filesystem::path p = "/some/path/zell.exe";
  harness::require(handoff::is_same_file(p, p), "assertion failed: handoff::is_same_file(&p, &p)");
}

// Neither file exists, and two failed lookups must not count as a match.
ZELL_SCENARIO(is_same_file_nonexistent_pair_returns_false) {
  const std::filesystem::path a = "/nonexistent/a/zell.exe";
  const std::filesystem::path b = "/nonexistent/b/zell.exe";
  harness::require(!handoff::is_same_file(a, b),
                   "assertion failed: !handoff::is_same_file(&a, &b)");
}

}  // namespace zell::scenarios
