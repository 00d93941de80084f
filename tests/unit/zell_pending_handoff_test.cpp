// Whether another installed copy of the tool should take over: what the plugin manifest says,
// and what of it the tool may trust.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handoff/manifest_path.h"
#include "zell/bounded_json.h"
#include "zell/guarded_fs.h"
#include "zell/pending_handoff.h"
#include "zell_tool_test_home.h"

using namespace zell::tool_test;
using zell::handoff::manifest_path;

namespace {

// This process's current directory, changed for one scope. (Each test case runs in a process of
// its own under CTest, and no other thread runs meanwhile.)
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  ~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

struct ManifestCase {
  const char* name;
  std::optional<std::string> manifest;  // "{install}" stands for the install directory
  bool copy_installed;
  bool install_is_running_dir;
  bool pending;
};

class PendingHandoff : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(PendingHandoff, NeedsAnotherInstalledCopyOfTheExecutable) {
  const auto& c = GetParam();
  TempDir tmp = TempDir::create("zell-manifest-test").value();
  // Every row runs where an empty, "." or relative install path would find a copy if it were
  // resolved against the current directory.
  write(tmp.path() / contract::kExecutableName, "stray copy in the current directory");
  const CurrentDirectory here(tmp.path());
  const fs::path home = tmp.path() / "home";
  const fs::path running = tmp.path() / "running" / contract::kExecutableName;
  write(running, "me");
  const fs::path install = c.install_is_running_dir ? running.parent_path() : tmp.path() / "inst";
  fs::create_directories(install);
  if (c.copy_installed && !c.install_is_running_dir) {
    write(install / contract::kExecutableName, "other");
  }
  if (c.manifest) {
    std::string text = *c.manifest;
    const auto at = text.find("{install}");
    if (at != std::string::npos) {
      // JSON-escape the directory, as any writer of the manifest must.
      const auto dumped = nlohmann::json(install.string()).dump();
      text.replace(at, 9, dumped.substr(1, dumped.size() - 2));
    }
    write(manifest_path(home), text);
  }
  const auto got = pending_handoff(home, running);
  ASSERT_EQ(got.has_value(), c.pending) << (got ? "hands off to " + got->string() : "no handoff");
  if (got) {
    EXPECT_EQ(*got, install / contract::kExecutableName);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, PendingHandoff,
    ::testing::Values(
        ManifestCase{"missing", std::nullopt, true, false, false},
        ManifestCase{"not_json", "NOT JSON", true, false, false},
        ManifestCase{"truncated", R"({"plugins":{"kiv@tesmo":[{"installPath":"{install}")", true,
                     false, false},
        ManifestCase{"other_plugin", R"({"plugins":{"other@mp":[{"installPath":"{install}"}]}})",
                     true, false, false},
        ManifestCase{"no_binary", R"({"plugins":{"kiv@tesmo":[{"installPath":"{install}"}]}})",
                     false, false, false},
        ManifestCase{"same_binary", R"({"plugins":{"kiv@tesmo":[{"installPath":"{install}"}]}})",
                     true, true, false},
        ManifestCase{"empty_path", R"({"plugins":{"kiv@tesmo":[{"installPath":""}]}})", true,
                     false, false},
        ManifestCase{"dot_path", R"({"plugins":{"kiv@tesmo":[{"installPath":"."}]}})", true,
                     false, false},
        ManifestCase{"relative_path", R"({"plugins":{"kiv@tesmo":[{"installPath":"inst"}]}})",
                     true, false, false},
        ManifestCase{"other_copy", R"({"plugins":{"kiv@tesmo":[{"installPath":"{install}"}]}})",
                     true, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PendingHandoffJudgement, UnknownRunningExecutableNeverHandsOff) {
  Home h;
  h.stage_other_copy();
  EXPECT_TRUE(pending_handoff(h.path(), h.running_exe).has_value());
  EXPECT_FALSE(pending_handoff(h.path(), std::nullopt).has_value());
}

TEST(PendingHandoffUntrusted, OversizedOrDeepManifestsAndDirectoriesMeanNoHandoff) {
  struct Case {
    const char* name;
    int kind;  // 0: padded to `size` bytes, 1: nested, 2: a directory, 3 and 4: bytes after it
    std::size_t size;
    bool pending;
  };
  // The limit the docs promise (docs/limits.md), written out: the tool's constant may not drift.
  constexpr std::size_t kOneMiB = std::size_t{1} << 20;
  const Case cases[] = {
      {"padded_to_the_limit", 0, kOneMiB, true},
      {"one_byte_over_the_limit", 0, kOneMiB + 1, false},
      {"nested_too_deep", 1, 0, false},
      {"directory", 2, 0, false},
      {"nul_then_bytes_after_the_value", 3, 0, false},
      {"white_space_after_the_value", 4, 0, true},
  };
  for (const auto& c : cases) {
    Home h;
    const auto target = h.stage_other_copy();
    const auto manifest = manifest_path(h.path());
    auto doc = nlohmann::json::parse(read_file(manifest));
    if (c.kind == 0) {
      doc["padding"] = "";
      const auto bare = doc.dump().size();
      ASSERT_LE(bare, c.size) << c.name;
      doc["padding"] = std::string(c.size - bare, ' ');
      write(manifest, doc.dump());
      ASSERT_EQ(fs::file_size(manifest), c.size) << c.name;
    } else if (c.kind == 1) {
      auto deep = nlohmann::json::array();
      for (std::size_t i = 0; i < kJsonDepthLimit; ++i) deep = nlohmann::json::array({deep});
      doc["deep"] = deep;
      write(manifest, doc.dump());
    } else if (c.kind == 2) {
      fs::remove(manifest);
      fs::create_directories(manifest);
    } else {
      write(manifest, doc.dump() + (c.kind == 3 ? std::string("\0garbage", 8) : " \n\t"));
    }
    const auto got = pending_handoff(h.path(), h.running_exe);
    EXPECT_EQ(got.has_value(), c.pending) << c.name;
    if (got) {
      EXPECT_EQ(*got, target) << c.name;
    }
  }
}

}  // namespace
