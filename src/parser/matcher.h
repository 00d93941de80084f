// Matching an argument vector against a command tree.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "parser/command.h"
#include "parser/matches.h"
#include "parser/parse_error.h"

namespace zell::parser {

// Matches `argv` (the program name first, then the arguments) against the tree rooted at `root`.
// Help and version requests come back as errors of the display kinds; every error is already
// rendered against the tree. Never prints, never exits, never throws on any input.
Result<Matches> get_matches(const Command& root, std::span<const std::string> argv);

// The name help and usage give the program: the file-name part of `argv[0]`, or `fallback`
// when there is none.
std::string_view program_name(std::span<const std::string> argv, std::string_view fallback);

}  // namespace zell::parser
