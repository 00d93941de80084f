// Stands in for a CLI under test asked for its version. What it does is picked by the stem of
// its own file name (the tests copy it under several names):
//   answers   a blank line, then "stand-in <arguments> guard=<KIV_TRAMPOLINE_GUARD>", a second line
//   long      one line: "x" and 150 "é" (301 bytes)
//   hangs     writes nothing and sleeps a minute
//   silent    exits 0 without a byte of output
//   refuses   a message on standard error, exit 2
//   homes     writes the file "touched" into KIV_HOME (as a build that lays out its home at start
//             does), then answers "kiv=<KIV_HOME> tmp=<TMPDIR> home=<HOME>", the first two
//             relative to HOME
//   rewrites  replaces the file it was run from with the text "rewritten" (a new file renamed
//             over it, as a self-update does), then answers "rewrote <its own path>"
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "handoff/contract.h"
#include "stand_in_output.h"

int main(int argc, char** argv) {
  using namespace zell::stand_in;
  binary_stdout();
  const std::string role = std::filesystem::path(argv[0]).stem().string();
  std::string out;
  if (role == "answers") {
    out = " \t\r\n  " + stand_in_and_arguments(argc, argv) + " guard=" +
          variable_or_unset(zell::contract::kTrampolineGuardVar) + " \r\nsecond line\n";
  } else if (role == "long") {
    out = "x";
    for (int i = 0; i < 150; ++i) out += "\xc3\xa9";
    out += "\n";
  } else if (role == "hangs") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
  } else if (role == "silent") {
    return 0;
  } else if (role == "homes") {
    const std::string kiv = variable_or_unset(zell::contract::kKivHomeVar);
    std::filesystem::create_directories(kiv);
    std::FILE* touched = std::fopen((kiv + "/touched").c_str(), "w");
    if (touched != nullptr) std::fclose(touched);
    // KIV_HOME and TMPDIR relative to HOME, so that the line stays short of the 200 bytes the
    // suite keeps of it.
    const std::filesystem::path home = variable_or_unset(zell::contract::kHomeVar);
    const auto relative = [&home](const std::string& path) {
      return std::filesystem::path(path).lexically_relative(home).generic_string();
    };
    out = "kiv=" + relative(kiv) + " tmp=" + relative(variable_or_unset("TMPDIR")) +
          " home=" + home.string() + "\n";
  } else if (role == "rewrites") {
    const std::filesystem::path self = argv[0];
    const std::filesystem::path next = self.string() + ".update";
    std::FILE* update = std::fopen(next.string().c_str(), "wb");
    if (update == nullptr) return 4;
    std::fputs("rewritten", update);
    std::fclose(update);
    std::error_code ec;
    std::filesystem::rename(next, self, ec);
    out = "rewrote " + self.string() + (ec ? " (failed: " + ec.message() + ")" : "") + "\n";
  } else if (role == "refuses") {
    std::fputs("error: unexpected argument '--version'\n", stderr);
    return 2;
  } else {
    std::fprintf(stderr, "version_stand_in: no role '%s'\n", role.c_str());
    return 3;
  }
  write_stdout(out);
  return 0;
}
