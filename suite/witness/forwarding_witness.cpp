// The forwarding witness: staged under the tool's file name where a plugin manifest names an
// installed copy, it is what a forward reaches. Each start appends what it received to the
// record beside it (record.h), then answers as the answer file beside it says: its line on
// standard output, its line on standard error, its exit status. It does nothing else, so a
// scenario can tell a forward that happened from one that was only claimed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/environment.h"
#include "platform/exec.h"
#include "text/path.h"
#include "text/utf16.h"
#include "witness/record.h"
#include "witness/stdin_probe.h"

namespace {

namespace fs = std::filesystem;
namespace witness = zell::witness;

// Exit status of a witness that cannot do its part; the scenario then sees a record it did not
// expect, or none, and this status.
constexpr int kBroken = 125;

// How much of an answer file the witness reads at most.
constexpr std::streamsize kAnswerLimit = 64 * 1024;

bool write_all(std::FILE* stream, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
         std::fflush(stream) == 0;
}

int answer_and_exit(const fs::path& dir) {
  std::ifstream in(dir / std::string(witness::kAnswerFileName), std::ios::binary);
  std::string text(static_cast<std::size_t>(kAnswerLimit), '\0');
  in.read(text.data(), kAnswerLimit);
  text.resize(static_cast<std::size_t>(in.gcount()));
  const auto answer = witness::decode_answer(text);
  if (!answer) {
    std::fprintf(stderr, "forwarding witness: no usable answer beside it: %s\n",
                 answer.error().c_str());
    return kBroken;
  }
  if (!write_all(stdout, answer->stdout_line + "\n") ||
      !write_all(stderr, answer->stderr_line + "\n")) {
    return kBroken;
  }
  return answer->exit_code;
}

int witness_main(std::vector<std::string> args, const std::string& argv0) {
  const auto self = zell::platform::current_executable_path();
  const fs::path dir = (self ? *self : fs::path(argv0)).parent_path();

  witness::Start start;
  start.args = std::move(args);
  const auto env = zell::platform::current_environment();
  for (const std::string_view name : witness::kRecordedVars) {
    start.vars.push_back(zell::platform::find_env(env, std::string(name)));
  }
  std::error_code ec;
  start.working_dir = zell::text::path_bytes(fs::current_path(ec));
  start.stdin_state = witness::probe_stdin();

  // The whole record in one write, appended to what earlier starts left.
  const std::string record = witness::encode(start);
  std::ofstream file(dir / std::string(witness::kRecordFileName),
                     std::ios::binary | std::ios::app);
  file.write(record.data(), static_cast<std::streamsize>(record.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "forwarding witness: cannot write its record in %s\n",
                 zell::text::path_bytes(dir).c_str());
    return kBroken;
  }
  return answer_and_exit(dir);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(zell::text::wtf8_from_wide(argv[i]));
  return witness_main(std::move(args), argc > 0 ? zell::text::wtf8_from_wide(argv[0]) : "");
}
#else
int main(int argc, char** argv) {
  return witness_main(std::vector<std::string>(argv + 1, argv + argc), argc > 0 ? argv[0] : "");
}
#endif
