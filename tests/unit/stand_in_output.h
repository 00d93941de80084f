// What the stand-ins for the tool (installed_copy_stand_in.cpp, version_stand_in.cpp) print and
// how: the same words for their arguments and for a variable of their environment, written to
// standard output byte for byte.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace zell::stand_in {

// Standard output as bytes: "\n" stays "\n" on Windows too. Called first thing in main.
inline void binary_stdout() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// "stand-in" and each argument after argv[0], each after a blank.
inline std::string stand_in_and_arguments(int argc, char** argv) {
  std::string out = "stand-in";
  for (int i = 1; i < argc; ++i) out += std::string(" ") + argv[i];
  return out;
}

// The value of the variable `name` in this process's environment, or "(unset)".
inline std::string variable_or_unset(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? value : "(unset)";
}

// Writes `out` to standard output as it is.
inline void write_stdout(const std::string& out) { std::fwrite(out.data(), 1, out.size(), stdout); }

}  // namespace zell::stand_in
