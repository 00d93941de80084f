// JSON read from files the tool does not control: nesting is bounded, so no file can make the
// parser recurse without end.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zell::tool {

// JSON nested deeper than this (arrays and objects) counts as malformed.
inline constexpr std::size_t kJsonDepthLimit = 64;

// True when no array or object in `text` nests deeper than `max_depth`, counting only brackets
// outside strings (for valid JSON, exactly its nesting).
bool json_depth_within(std::string_view text, std::size_t max_depth) noexcept;

// `text` parsed as JSON, or a discarded value when it is malformed (bytes after the value, a NUL
// byte among them, included) or nested deeper than kJsonDepthLimit. Never throws.
nlohmann::json parse_json(std::string_view text);
nlohmann::ordered_json parse_ordered_json(std::string_view text);

}  // namespace zell::tool
