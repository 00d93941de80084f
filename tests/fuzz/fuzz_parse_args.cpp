// The tool's parse entry point over any argument vector (the input split at NUL bytes, invalid
// UTF-8 included): it returns a value or an error and never crashes, and the same vector always
// gives the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace {

std::string outcome(const std::vector<std::string>& argv) {
  const auto parsed = zell::cli::Cli::parse_args(argv);
  if (!parsed) return "error " + parsed.error().render();
  return "ok " + debug_string(parsed->command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> argv{"zell"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto cut = rest.find('\0');
    argv.emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  if (outcome(argv) != outcome(argv)) std::abort();
  return 0;
}
