// Writes N MiB of bytes to standard output and N MiB to standard error, interleaved in 64 KiB
// blocks, as a child for measuring how fast output can be drained.
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 512;
  const std::vector<char> block(64 * 1024, 'x');
  for (long i = 0; i < mib * 16; ++i) {
    if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size()) return 1;
    if (std::fwrite(block.data(), 1, block.size(), stderr) != block.size()) return 1;
  }
  return std::fflush(stdout) == 0 && std::fflush(stderr) == 0 ? 0 : 1;
}
