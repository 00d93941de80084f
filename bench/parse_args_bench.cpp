// Cli::parse_args on the psyche wrapper's argument vectors. Every call builds the command tree
// afresh, as the entry point does for each parse.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/cli.h"

namespace {

void parse_args(benchmark::State& state, std::vector<std::string> argv) {
  if (!zell::cli::Cli::parse_args(argv)) {
    state.SkipWithError("the vector does not parse");
    return;
  }
  for (auto _ : state) {
    auto parsed = zell::cli::Cli::parse_args(argv);
    benchmark::DoNotOptimize(parsed);
  }
}

BENCHMARK_CAPTURE(parse_args, six_elements,
                  std::vector<std::string>{"zell", "_psyche-wrapper", "brask", "480", "30",
                                           "brask-session"});
BENCHMARK_CAPTURE(parse_args, seven_elements,
                  std::vector<std::string>{"zell", "_psyche-wrapper", "brask", "480", "30",
                                           "brask-session", "1"});

}  // namespace

BENCHMARK_MAIN();
