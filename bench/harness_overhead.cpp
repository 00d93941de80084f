// A suite of N trivial entries (N is the first argument; the rest go to the harness), for
// measuring what the harness itself costs per scenario.
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {
void trivial() {}
}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) names.push_back("trivial_" + std::to_string(100000 + i));
  std::vector<zell::harness::TestEntry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries[i].name = names[i];
    entries[i].source_file = "bench/harness_overhead.cpp";
    entries[i].body = &trivial;
  }
  std::vector<std::string> args{argv[0]};
  args.insert(args.end(), argv + (argc > 1 ? 2 : 1), argv + argc);
  return zell::harness::run_tests(args, entries, {"harness_overhead"});
}
