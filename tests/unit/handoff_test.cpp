#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handoff/install_path.h"
#include "handoff/path_equality.h"
#include "handoff/same_file.h"

namespace fs = std::filesystem;
using zell::handoff::extract_install_path;
using zell::handoff::is_same_file;
using zell::handoff::posix_paths_equal;
using zell::handoff::windows_paths_equal;

namespace {

// An empty `expected` means that no path is found, while "" means that a path was found and is
// empty. The two must stay distinct, and the table has rows for both.
struct ManifestCase {
  const char* manifest;
  std::optional<std::string> expected;
};

class ExtractInstallPath : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ExtractInstallPath, ReadsOnlyTheFirstRecordOfTheToolsPlugin) {
  const auto& c = GetParam();
  const auto doc = nlohmann::json::parse(c.manifest);
  const auto got = extract_install_path(doc);
  // This has to be an ASSERT: on a mismatch it leaves the test, so the dereference of `c.expected`
  // below is reached only when both sides hold a value.
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.manifest;
  if (got) {
    EXPECT_EQ(*got, *c.expected) << c.manifest;
  }
}

// The rows fix that wrong shapes and types yield nothing instead of throwing, that keys match case
// by case, and that a first record without a path is not made up for by a second one that has
// `/second`. In the row with the Windows path the doubled backslashes are JSON escapes inside a
// raw literal, so the parsed text has single ones, as does the expected C++ string.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ExtractInstallPath,
    ::testing::Values(
        ManifestCase{R"({"version":2,"plugins":{"kiv@tesmo":[{"installPath":"/path/to/kiv","version":"1.8.5"}]}})",
                     "/path/to/kiv"},
        ManifestCase{R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})", std::nullopt},
        ManifestCase{R"([{"plugins":{}}])", std::nullopt},
        ManifestCase{R"("plugins")", std::nullopt},
        ManifestCase{R"(42)", std::nullopt},
        ManifestCase{R"(null)", std::nullopt},
        ManifestCase{R"({"plugins":[]})", std::nullopt},
        ManifestCase{R"({"plugins":"kiv@tesmo"})", std::nullopt},
        ManifestCase{R"({"plugins":null})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":{"installPath":"/x"}}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"version":"1"},{"installPath":"/second"}]}})",
                     std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":["/x"]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"installPath":7}]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"installPath":true}]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"installPath":null}]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"installPath":["/x"]}]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"installPath":{"p":"/x"}}]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"installPath":""}]}})", ""},
        ManifestCase{R"({"plugins":{"KIV@tesmo":[{"installPath":"/x"}]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"InstallPath":"/x"}]}})", std::nullopt},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"installPath":"C:\\Users\\me\\kiv"}]}})",
                     "C:\\Users\\me\\kiv"},
        ManifestCase{R"({"plugins":{"kiv@tesmo":[{"installPath":"/first"},{"installPath":"/second"}]}})",
                     "/first"}));

// Compares addresses, not text: a copy would read the same but fail here. It follows that a caller
// must keep the document alive and unchanged for as long as it uses the result.
TEST(ExtractInstallPathView, PointsIntoTheDocument) {
  const auto doc = nlohmann::json::parse(R"({"plugins":{"kiv@tesmo":[{"installPath":"/p"}]}})");
  const auto got = extract_install_path(doc);
  ASSERT_TRUE(got);
  // `get_ref` binds to the string inside the document; `get<std::string>()` would make a copy with
  // an address of its own. Indexing a const document requires each key to exist, which the literal
  // above ensures.
  const auto& stored = doc["plugins"]["kiv@tesmo"][0]["installPath"].get_ref<const std::string&>();
  EXPECT_EQ(got->data(), stored.data());
}

struct PathCase {
  const char* a;
  const char* b;
  bool equal;
};

// Two fixtures share one row type so that each rule set gets its own table; the same pair may have
// different answers, as `C:\x` and `c:/x` do under POSIX rules.
class WindowsPathEquality : public ::testing::TestWithParam<PathCase> {};
class PosixPathEquality : public ::testing::TestWithParam<PathCase> {};

TEST_P(WindowsPathEquality, ComparesComponents) {
  const auto& c = GetParam();
  EXPECT_EQ(windows_paths_equal<char>(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  EXPECT_EQ(windows_paths_equal<char>(c.b, c.a), c.equal) << "symmetric: " << c.b << " vs " << c.a;
  // The wide form that Windows paths use gives the same answers.
  const std::wstring wa(c.a, c.a + std::char_traits<char>::length(c.a));
  // Widens char by char, which is right only while the rows are plain ASCII; a row with UTF-8 text
  // would need a real conversion.
  const std::wstring wb(c.b, c.b + std::char_traits<char>::length(c.b));
  EXPECT_EQ(windows_paths_equal<wchar_t>(wa, wb), c.equal) << c.a << " vs " << c.b;
}

TEST_P(PosixPathEquality, ComparesComponents) {
  const auto& c = GetParam();
  EXPECT_EQ(posix_paths_equal<char>(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  EXPECT_EQ(posix_paths_equal<char>(c.b, c.a), c.equal) << "symmetric: " << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WindowsPathEquality,
    ::testing::Values(
        PathCase{R"(C:\dir\f)", "c:/dir//f/", true},
        PathCase{R"(z:\f)", R"(Z:\f)", true},
        PathCase{R"(a:\f)", R"(A:\f)", true},
        PathCase{R"(C:\dir\f)", R"(C:\dir\F)", false},
        PathCase{R"(C:\dir\f)", R"(D:\dir\f)", false},
        PathCase{R"(C:\dir\.\f)", R"(C:\dir\f)", true},
        PathCase{R"(C:\a\b\..\c)", R"(C:\a\c)", false},
        PathCase{R"(C:\x)", R"(C:x)", false},
        PathCase{R"(.\a)", R"(a)", false},
        PathCase{R"(.\a)", R"(./a/)", true},
        PathCase{R"(a\.\b)", R"(a\b)", true},
        PathCase{R"(\\?\C:\x)", R"(C:\x)", false},
        PathCase{R"(\\?\C:\x)", R"(\\?\c:\x)", true},
        PathCase{R"(\\?\C:\x\y)", R"(\\?\C:\x/y)", false},
        PathCase{R"(\\?\C:\x\\y\)", R"(\\?\C:\x\y)", true},
        PathCase{R"(\\?\UNC\srv\share\f)", R"(\\?\UNC\srv\share\f)", true},
        // Identical texts are equal before any rule applies; these differ only in spelling.
        PathCase{R"(\\?\UNC\srv\share\f)", R"(\\?\UNC\srv\share\\f\)", true},
        PathCase{R"(\\?\UNC\srv\share\f)", R"(\\?\UNC\SRV\share\f)", false},
        PathCase{R"(\\?\UNC\srv\share\f)", R"(\\srv\share\f)", false},
        PathCase{R"(\\?\UNC\srv\)", R"(\\?\UNC\srv)", false},
        PathCase{R"(\\?\UNC\srv\)", R"(\\?\UNC\srv\\)", true},
        // In a verbatim share only `\` separates: `a/b` is one share, with no root after it.
        PathCase{R"(\\?\UNC\srv\a/b)", R"(\\?\UNC\srv\a/b\)", false},
        // ... and `a/b` one server: not the server `a` with the share `b`.
        PathCase{R"(\\?\UNC\a/b\c)", R"(\\?\UNC\a\b\c)", false},
        // Two letters that are no drive: a verbatim name, compared case by case.
        PathCase{R"(\\?\ab\x)", R"(\\?\AB\x)", false},
        PathCase{R"(\\srv\share\f)", R"(//srv/share/f)", true},
        PathCase{R"(\\srv\share)", R"(\\srv\share\)", true},
        PathCase{R"(\\srv\share\f)", R"(\\SRV\share\f)", false},
        PathCase{R"(\\srv\share\f)", R"(\\Srv\share\f)", false},
        PathCase{R"(\\srv\share\f)", R"(\\srv\Share\f)", false},
        PathCase{R"(\\.\COM42)", R"(\\.\COM42)", true},
        PathCase{R"(\\.\COM42)", R"(\\.\COM42\)", true},
        PathCase{R"(\\.\COM42\x)", R"(//./COM42/./x)", true},
        PathCase{R"(\\.\COM42)", R"(\\.\com42)", false},
        // A device or verbatim prefix without a name is a prefix all the same, not a root.
        PathCase{R"(\\.\)", R"(\)", false},
        PathCase{R"(\\?\)", R"(\?)", false},
        PathCase{R"(\\?\pipe\x)", R"(\\?\PIPE\x)", false},
        PathCase{R"(\\?\pipe\x)", R"(\\?\pipe\\x)", true},
        PathCase{R"(/some/path/zell.exe)", R"(\some\path\zell.exe)", true},
        // One leading separator is a root, no server: every component counts.
        PathCase{R"(\ab\share\f)", R"(\xb\share\f)", false},
        PathCase{R"(C:)", R"(c:)", true},
        // Two letters without a colon are a relative name, no drive: its second letter counts.
        PathCase{R"(ab\x)", R"(ac\x)", false},
        // A verbatim prefix is only one written with backslashes: `/\?\` and `\/?\` are a
        // server `?` with a share, whatever follows.
        PathCase{R"(/\?\C:\x)", R"(\\?\C:\x)", false},
        PathCase{R"(\/?\C:\x)", R"(\\?\C:\x)", false},
        // Past a verbatim name or share only `\` separates, and `.` is a name like any other.
        PathCase{R"(\\?\pipe\a/b)", R"(\\?\pipe\a\b)", false},
        PathCase{R"(\\?\pipe\.\x)", R"(\\?\pipe\x)", false},
        PathCase{R"(\\?\UNC\srv\share\a/b)", R"(\\?\UNC\srv\share\a\b)", false},
        PathCase{R"(\\?\a/b)", R"(\\?\a/b\)", false},
        // `UNC` whole, not a name that starts like it.
        PathCase{R"(\\?\UNX\srv\x)", R"(\\?\UNY\srv\x)", false},
        // A verbatim drive: its letter counts, and its root is the separator written after it.
        PathCase{R"(\\?\C:\x)", R"(\\?\D:\x)", false},
        PathCase{R"(\\?\C:\x)", R"(\\?\C:\\x)", true},
        // A UNC prefix is not a root with two components: `\srv\share` has no server.
        PathCase{R"(\\srv\share\a)", R"(\srv\share\a)", false},
        // A server without a share is no UNC prefix: `\\srv` is a root and a name.
        PathCase{R"(\\srv)", R"(\srv)", true},
        // One-letter servers are servers, not `.` devices.
        PathCase{R"(\\a\share\f)", R"(\\b\share\f)", false},
        // A device name is part of the prefix, all of it, and not a component after it.
        PathCase{R"(\\.\COM42)", R"(\\.\DOM42)", false},
        PathCase{R"(\\.\x)", R"(\\.\\x)", false},
        // A drive's root is the separator after its colon; `.` after a drive is no leading `.`.
        PathCase{R"(C:\x)", R"(C:\\x)", true},
        PathCase{R"(C:.\x)", R"(C:x)", true},
        // A relative path has no root, whatever its first name.
        PathCase{R"(x\a)", R"(\a)", false},
        PathCase{R"(C:\a\b)", R"(C:\a)", false},
        // A digit and a colon are no drive: `1:.` is one name.
        PathCase{R"(1:.\x)", R"(1:x)", false},
        PathCase{"", "", true},
        PathCase{"", ".", false}));

INSTANTIATE_TEST_SUITE_P(
    Rules, PosixPathEquality,
    ::testing::Values(
        PathCase{"/a/b", "/a//b/", true},
        PathCase{"/a/./b", "/a/b", true},
        PathCase{"./a", "a", false},
        PathCase{"./a", "./a/.", true},
        PathCase{"/a/b/../c", "/a/c", false},
        PathCase{"/a/B", "/a/b", false},
        PathCase{R"(/a\b)", "/a/b", false},
        PathCase{R"(C:\x)", "c:/x", false},
        PathCase{"a", "/a", false},
        PathCase{"x/a", "/a", false},
        // One path holding the other's components and more is another path.
        PathCase{"/a/b", "/a", false},
        PathCase{"/some/path/zell.exe", "/some/path/zell.exe", true},
        PathCase{"/some/path/zell.exe", "/some//path/./zell.exe/", true},
        PathCase{"./zell", ".//./zell/", true}));

// A scratch directory of this test's own, removed at the end.
class SameFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock's tick count keeps runs from sharing a directory left behind by an earlier one.
    dir_ = fs::temp_directory_path() /
           ("zell-same-file-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    file_ = dir_ / "zell-file";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // test body starts.
    std::ofstream(file_) << "x";
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not report a failed removal by throwing, so leftovers
    // do not fail a test that passed.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  fs::path file_;
};

TEST_F(SameFile, EqualPathsNeedNoFile) {
  EXPECT_TRUE(is_same_file("/some/path/zell.exe", "/some/path/zell.exe"));
  // The paths differ and neither file exists, so two failed lookups must not count as a match.
  EXPECT_FALSE(is_same_file("/nonexistent/a/zell.exe", "/nonexistent/b/zell.exe"));
}

TEST_F(SameFile, OneMissingIsNotTheSame) {
  EXPECT_FALSE(is_same_file(file_, dir_ / "missing"));
  EXPECT_FALSE(is_same_file(dir_ / "missing", file_));
}

TEST_F(SameFile, DifferentSpellingsOfAnExistingFileMeetOnlyWhileItExists) {
  const fs::path dotted = dir_ / "." / "zell-file";
  const fs::path through_parent = dir_ / "sub" / ".." / "zell-file";
  // `sub` must exist, because POSIX systems look it up before they follow the `..` after it.
  fs::create_directories(dir_ / "sub");
  // Windows has no relative spelling of a file on another drive than the current directory's.
  const fs::path relative = fs::relative(file_, fs::current_path());
  const fs::path link = dir_ / "link";
  std::error_code link_error;
  // Creating a symlink may be refused, as on Windows without the privilege; the link checks are
  // then skipped.
  fs::create_symlink(file_, link, link_error);

  EXPECT_TRUE(is_same_file(file_, dotted));
  EXPECT_TRUE(is_same_file(file_, through_parent));
  if (!relative.empty()) {
    EXPECT_TRUE(is_same_file(relative, file_));
  }
  if (!link_error) {
    EXPECT_TRUE(is_same_file(link, file_));
  }

  // Removes only the target, so `link` now dangles and following it finds nothing.
  fs::remove(file_);
  // With the file gone only the text is left to compare, and `sub/..` is not folded away, so the
  // same pair that matched above no longer does.
  EXPECT_FALSE(is_same_file(file_, through_parent));
  if (!relative.empty()) {
    EXPECT_FALSE(is_same_file(relative, file_));
  }
  if (!link_error) {
    EXPECT_FALSE(is_same_file(link, file_));
  }
  // Equal as paths: still the same, with nothing there.
  EXPECT_TRUE(is_same_file(file_, dotted));
}

TEST_F(SameFile, NeverThrowsOnOddPaths) {
  EXPECT_FALSE(is_same_file("", file_));
  EXPECT_TRUE(is_same_file("", ""));
  // Names of 5000 characters exceed the usual file system limits, so the lookup can fail with an
  // error other than "not found".
  EXPECT_FALSE(is_same_file(std::string(5000, 'a'), std::string(5000, 'b')));
  // The explicit length 3 keeps the NUL and the `b`; without it the string would end at `a` and
  // the two paths would be equal.
  EXPECT_FALSE(is_same_file(std::string("a\0b", 3), "a"));
}

}  // namespace
