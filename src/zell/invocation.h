// Everything a command needs to know about the process it runs in, gathered once at start so the
// commands can also run in-process against a made-up environment and streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/exec.h"

namespace zell::tool {

struct Invocation {
  std::vector<std::string> args;                     // after the program name, as given
  platform::Environment env;                         // a copy; never written back
  std::optional<std::filesystem::path> running_exe;  // none when the system cannot tell
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::ostream& out;
  std::ostream& err;
};

}  // namespace zell::tool
