// Runs a program through the suite's process runner, both streams captured, and checks that
// every byte arrived: runner_throughput <expected bytes per stream> <program> [args...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/process.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <bytes per stream> <program> [args...]\n", argv[0]);
    return 2;
  }
  const auto expected = std::strtoull(argv[1], nullptr, 10);
  zell::runner::ProcessSpec spec;
  spec.program = argv[2];
  spec.args.assign(argv + 3, argv + argc);
  // The whole of both streams is kept: this measures capture, not the suite's default cap.
  spec.capture_limit = static_cast<std::size_t>(expected);
  const auto result = zell::runner::run(spec);
  if (!result) {
    std::fprintf(stderr, "run failed: %s\n", result.error().description.c_str());
    return 1;
  }
  if (result->stdout_bytes.size() != expected || result->stderr_bytes.size() != expected) {
    std::fprintf(stderr, "got %zu and %zu bytes, expected %llu each\n", result->stdout_bytes.size(),
                 result->stderr_bytes.size(), static_cast<unsigned long long>(expected));
    return 1;
  }
  return result->exit_code;
}
