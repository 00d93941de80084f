#include <iostream>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "zell/app.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "text/utf16.h"
#endif

namespace {

int run_tool(std::vector<std::string> args) {
  zell::tool::Invocation inv{std::move(args),
                             zell::platform::current_environment(),
                             zell::platform::current_executable_path(),
                             zell::platform::current_process_id(),
                             zell::platform::parent_process_id(),
                             std::cout,
                             std::cerr};
  const int code = zell::tool::run(inv);
  std::cout.flush();
  std::cerr.flush();
  return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Output bytes as the tool writes them (no "\n" -> "\r\n").
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(zell::text::wtf8_from_wide(argv[i]));
  return run_tool(std::move(args));
}
#else
int main(int argc, char** argv) { return run_tool(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
