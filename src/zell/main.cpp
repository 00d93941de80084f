#include <ostream>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "platform/output_descriptor.h"
#include "platform/standard_streams.h"
#include "text/utf16.h"
#include "zell/app.h"
#include "zell/output.h"

namespace {

int run_tool(std::vector<std::string> args) {
  // A write past the file size limit (ulimit -f) is then reported and cleaned up, as on a full
  // disk, instead of killing the tool in the middle of it; output bytes go out as the tool writes
  // them.
  zell::platform::prepare_output_descriptors();
  // Nothing the tool opens may take the place of a closed output, and a write to a closed
  // standard output must still fail: poll would take it for a delivery.
  (void)zell::platform::open_null_on_closed_standard_streams(
      zell::platform::NullAccess::read_only);
  zell::tool::DescriptorBuf out_buf(1);
  zell::tool::DescriptorBuf err_buf(2);
  std::ostream out(&out_buf);
  std::ostream err(&err_buf);
  zell::tool::Invocation inv{std::move(args),
                             zell::platform::current_environment(),
                             zell::platform::current_executable_path(),
                             zell::platform::current_process_id(),
                             zell::platform::parent_process_id(),
                             out,
                             err};
  int code = zell::tool::run(inv);
  // Output that did not reach its reader is no success, whatever the command made of it.
  if (const auto why = zell::tool::take_write_failure(out)) {
    zell::tool::put_line(err, "zell: cannot write to standard output: " + *why + "\n");
    if (code == 0) code = 1;
  }
  err.flush();
  return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(zell::text::wtf8_from_wide(argv[i]));
  return run_tool(std::move(args));
}
#else
int main(int argc, char** argv) { return run_tool(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
