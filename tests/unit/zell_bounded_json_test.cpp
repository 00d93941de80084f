// JSON of files the tool reads: nesting is bounded.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zell/bounded_json.h"
#include "zell_tool_test_home.h"

using namespace zell::tool_test;

namespace {

TEST(BoundedJson, NestingBeyondTheLimitIsMalformedNeverACrash) {
  const auto nest = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_FALSE(parse_json(nest(kJsonDepthLimit)).is_discarded());
  EXPECT_TRUE(parse_json(nest(kJsonDepthLimit + 1)).is_discarded());
  EXPECT_TRUE(parse_ordered_json(nest(kJsonDepthLimit + 1)).is_discarded());
  // Many arrays and objects side by side are no nesting.
  std::string siblings = "[";
  for (std::size_t i = 0; i <= kJsonDepthLimit; ++i) siblings += "[],{},";
  EXPECT_FALSE(parse_json(siblings + "[]]").is_discarded());
  // Objects count as arrays do.
  const auto nest_objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += R"({"a":)";
    return text + "{}" + std::string(depth - 1, '}');
  };
  EXPECT_FALSE(parse_json(nest_objects(kJsonDepthLimit)).is_discarded());
  EXPECT_TRUE(parse_json(nest_objects(kJsonDepthLimit + 1)).is_discarded());
  // 50 MB of unclosed brackets: refused after the first few.
  EXPECT_TRUE(parse_json(std::string(50'000'000, '[')).is_discarded());
  // Brackets inside strings, also after an escaped quote, are text.
  const std::string in_string =
      R"({"a":")" + std::string(200, '[') + R"(\"{{{{", "b":[[1]]})";
  const auto doc = parse_json(in_string);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc.at("b"), nlohmann::json::parse("[[1]]"));
  // An escaped quote does not end a string: what follows it is still text.
  const std::string after_escape =
      R"({"a":"\")" + std::string(kJsonDepthLimit + 1, '[') + R"(", "b":1})";
  EXPECT_FALSE(parse_json(after_escape).is_discarded());
  // An empty string ends at its second quote, the first string of the text too.
  const std::string after_empty = R"(["",")" + std::string(kJsonDepthLimit + 1, '[') + R"("])";
  EXPECT_FALSE(parse_json(after_empty).is_discarded());
  EXPECT_TRUE(parse_json("not json").is_discarded());
}

}  // namespace
