// The checks a scenario fails with, in process: the place a failure names (its file relative to
// the source tree, whatever else the file's name is), and the values a failed comparison shows.
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness/failure.h"

namespace zell::harness {
namespace {

// The source tree as the compiler is given it, with the separator at its end.
const std::string kTree = ZELL_TEST_SOURCE_TREE;

std::string with_backslashes(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

TEST(FailurePlace, NamesTheFileOfTheCheckRelativeToTheSourceTree) {
  const auto here = std::source_location::current();
  const Failure failure("a check failed", here);
  EXPECT_EQ(failure.where(), "tests/unit/harness_checks_test.cpp:" + std::to_string(here.line()) + ":" +
                                 std::to_string(here.column()));
}

// A file in the tree loses the tree's path (in either separator); any other name, shorter or
// longer than the tree's path, stays as it is.
TEST(FailurePlace, StripsTheSourceTreeAndNothingElse) {
  ASSERT_GT(kTree.size(), 2u);
  // A name that is the first characters of a longer text: only its own are read.
  const std::string longer = kTree + "suite/scenarios/a.cpp";
  const std::string_view head(longer.data(), kTree.size() - 1);
  struct Case {
    std::string label;
    std::string_view file;
    std::string_view relative;
  };
  const std::string in_tree = kTree + "suite/scenarios/a.cpp";
  const std::string in_tree_backslashes = with_backslashes(kTree) + "suite\\scenarios\\a.cpp";
  const std::string elsewhere = "/elsewhere" + kTree + "suite/scenarios/a.cpp";
  // The same directories under another root or on another drive ("D:/" for "C:/").
  const std::string other_root = "Q" + kTree.substr(1) + "suite/scenarios/a.cpp";
  const std::vector<Case> cases{
      {"in the tree", in_tree, "suite/scenarios/a.cpp"},
      {"in the tree, with backslashes", in_tree_backslashes, "suite\\scenarios\\a.cpp"},
      {"outside the tree", elsewhere, elsewhere},
      {"only the first character differs", other_root, other_root},
      {"a bare file name", "a.cpp", "a.cpp"},
      {"a view shorter than the tree", head, head},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source_relative(c.file), c.relative) << c.label;
  }
}

struct Streamed {
  int value;
};
std::ostream& operator<<(std::ostream& out, const Streamed& s) { return out << "streamed " << s.value; }

struct Debugged {
  int value;
};
std::string debug_string(const Debugged& d) { return "Debugged(" + std::to_string(d.value) + ")"; }
bool operator==(const Debugged& a, const Debugged& b) { return a.value == b.value; }
bool operator==(const Streamed& a, const Streamed& b) { return a.value == b.value; }

std::string message_of(const std::function<void()>& check) {
  try {
    check();
  } catch (const Failure& failure) {
    return failure.message();
  }
  return "(no failure)";
}

// Each kind of value in its debug form, after the message when there is one.
TEST(FailedComparison, ShowsBothValuesInTheirDebugForm) {
  struct Case {
    std::string label;
    std::function<void()> check;
    std::string message;
  };
  const std::vector<Case> cases{
      {"numbers", [] { require_eq(41, 42, "numbers differ"); },
       "assertion `left == right` failed: numbers differ\n  left: 41\n right: 42"},
      {"text", [] { require_eq(std::string("a\"b"), std::string_view("c")); },
       "assertion `left == right` failed\n  left: \"a\\\"b\"\n right: \"c\""},
      {"booleans", [] { require_ne(true, true, "same"); },
       "assertion `left != right` failed: same\n  left: true\n right: true"},
      {"optionals", [] { require_eq(std::optional<int>(), std::optional<int>(3)); },
       "assertion `left == right` failed\n  left: None\n right: Some(3)"},
      {"a type with debug_string", [] { require_eq(Debugged{1}, Debugged{2}); },
       "assertion `left == right` failed\n  left: Debugged(1)\n right: Debugged(2)"},
      {"a type that streams", [] { require_eq(Streamed{1}, Streamed{2}); },
       "assertion `left == right` failed\n  left: streamed 1\n right: streamed 2"},
      {"floating point", [] { require_eq(0.5, 0.25); },
       "assertion `left == right` failed\n  left: 0.5\n right: 0.25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.check), c.message) << c.label;
  }
}

}  // namespace
}  // namespace zell::harness
