// What the witness finds on its standard input, in one word: "empty" (its end at once), "data"
// (bytes to read), "open" (no end within kStdinWait), "closed" (no standard input at all), or
// "other" (a console or device the witness does not read from).
#pragma once

#include <chrono>
#include <string>

namespace zell::witness {

inline constexpr std::chrono::milliseconds kStdinWait{2000};

std::string probe_stdin();

}  // namespace zell::witness
