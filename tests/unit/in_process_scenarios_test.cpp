// The in-process scenarios judge the handoff library's answers: built here against a library
// that answers what each case says, every scenario must pass on the right answer and fail, with
// its own message, on a wrong one. (The suite runs them against the real library.)
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handoff/install_path.h"
#include "handoff/same_file.h"
#include "scenarios/scenario.h"

namespace {

std::optional<std::string_view> install_path_answer;
bool same_file_answer = false;

}  // namespace

namespace zell::handoff {

std::optional<std::string_view> extract_install_path(const nlohmann::json&) noexcept {
  return install_path_answer;
}

bool is_same_file(const std::filesystem::path&, const std::filesystem::path&) noexcept {
  return same_file_answer;
}

}  // namespace zell::handoff

namespace zell::scenarios {

// Only the body matters here; the registry's own entries are tested with the registry.
harness::TestEntry make_entry(std::string_view name, void (*body)(), const char*, unsigned,
                              std::optional<std::string_view>) {
  harness::TestEntry entry;
  entry.name = name;
  entry.body = body;
  return entry;
}

}  // namespace zell::scenarios

namespace {

namespace registered = zell::scenarios::registered;

struct Answers {
  std::optional<std::string_view> install_path;
  bool same_file = false;
};

struct Case {
  zell::harness::TestEntry (*entry)();
  Answers right;
  Answers wrong;
  const char* message;  // the whole failure message on the wrong answer
};

// The message of a failure the body raised, or none when it passed.
std::optional<std::string> run(const zell::harness::TestEntry& entry, const Answers& answers) {
  install_path_answer = answers.install_path;
  same_file_answer = answers.same_file;
  try {
    entry.body();
  } catch (const zell::harness::Failure& failure) {
    return failure.message();
  }
  return std::nullopt;
}

TEST(InProcessScenarios, PassOnTheRightAnswerAndFailOnAWrongOneWithTheirMessage) {
  const Case cases[] = {
      {&registered::extract_from_valid_manifest_entry, {"/path/to/kiv"}, {std::nullopt},
       "assertion `left == right` failed\n  left: None\n right: Some(\"/path/to/kiv\")"},
      {&registered::extract_from_valid_manifest_entry, {"/path/to/kiv"}, {"/x"},
       "assertion `left == right` failed\n  left: Some(\"/x\")\n right: Some(\"/path/to/kiv\")"},
      {&registered::extract_from_missing_plugin_entry, {std::nullopt}, {"/x"},
       "assertion `left == right` failed\n  left: Some(\"/x\")\n right: None"},
      {&registered::is_same_file_literal_path_equality_entry, {std::nullopt, true},
       {std::nullopt, false}, "assertion failed: handoff::is_same_file(&p, &p)"},
      {&registered::is_same_file_nonexistent_pair_returns_false_entry, {std::nullopt, false},
       {std::nullopt, true}, "assertion failed: !handoff::is_same_file(&a, &b)"},
  };
  for (const auto& c : cases) {
    const auto entry = c.entry();
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_EQ(run(entry, c.right), std::nullopt);
    EXPECT_EQ(run(entry, c.wrong), std::optional<std::string>(c.message));
  }
}

}  // namespace
