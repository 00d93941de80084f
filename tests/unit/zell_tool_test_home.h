// What the tests of the tool's logic share: a temporary home per test, in which they run the
// tool's commands in-process, and perches laid out as another process would have left them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "handoff/contract.h"
#include "platform/exec.h"
#include "runner/temp_dir.h"
#include "test_files.h"
#include "zell/invocation.h"
#include "zell/listing.h"
#include "zell/live.h"
#include "zell/poll.h"

namespace zell::tool_test {

namespace fs = std::filesystem;
namespace contract = zell::contract;
using zell::platform::Environment;
using zell::runner::TempDir;
using namespace zell::tool;
using zell::unit_test::read_file;

inline void write(const fs::path& p, const std::string& text) {
  zell::unit_test::write_file(p, text);
}

inline bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}


inline std::string info_text(const std::string& id, std::uint64_t pid,
                             const std::string& session, const std::string& state) {
  return R"({"zell_id":")" + id + R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
         std::to_string(pid) + R"(,"session_id":")" + session + R"(","state":")" + state + R"("})";
}

// A perch as another process would have left it.
inline fs::path seed_perch(const fs::path& dir, const std::string& info, bool ready = true) {
  fs::create_directories(dir / "inbox");
  if (ready) write(dir / "ready", "");
  write(dir / "info.json", info);
  return dir;
}

// A process that is certainly alive and is not "this invocation": the tests give the tool a
// made-up pid of its own and record the test process as the other owner.
inline const std::uint64_t kLivePid = zell::platform::current_process_id();
// Never a real pid; only compared and recorded.
inline constexpr std::uint32_t kToolPid = 4000000000u;
inline constexpr std::uint64_t kNoSuchPid = 4294967295u;

// One temporary home, and in-process runs of the tool's commands in it.
class Home {
 public:
  Home() : dir_(TempDir::create("zell-tool-test").value()) {}

  const fs::path& path() const { return dir_.path(); }
  fs::path kiv() const { return path() / ".kiv"; }
  fs::path root() const { return kiv() / "zellery"; }

  Environment env;  // on top of HOME and KIV_HOME
  std::optional<fs::path> running_exe;
  std::uint32_t parent_pid = kToolPid;  // the process that started the tool
  std::string out, err;

  template <class F>
  int run(F&& command) {
    Environment e{{"HOME", path().string()}, {"KIV_HOME", kiv().string()}};
    e.insert(e.end(), env.begin(), env.end());
    std::ostringstream o, r;
    Invocation inv{{}, e, running_exe, kToolPid, parent_pid, o, r};
    const int code = command(inv);
    out = o.str();
    err = r.str();
    return code;
  }

  int poll(const PollRequest& req) {
    return run([&](const Invocation& inv) { return run_poll(req, inv); });
  }
  int start(const LiveStartRequest& req) {
    return run([&](const Invocation& inv) { return run_live_start(req, inv); });
  }
  int stop(const LiveStopRequest& req) {
    return run([&](const Invocation& inv) { return run_live_stop(req, inv); });
  }
  int list(const ListRequest& req) {
    return run([&](const Invocation& inv) { return run_list(req, inv); });
  }

  // Sets up a manifest that names an installed copy other than `running_exe`.
  fs::path stage_other_copy() {
    const auto install = path() / "install";
    write(install / contract::kExecutableName, "copy");
    write(path() / ".claude/plugins/installed_plugins.json",
          nlohmann::json{{"plugins", {{"kiv@tesmo", {{{"installPath", install.string()}}}}}}}
              .dump());
    write(path() / "running" / contract::kExecutableName, "running");
    running_exe = path() / "running" / contract::kExecutableName;
    return install / contract::kExecutableName;
  }

 private:
  TempDir dir_;
};

// The pulse of a --once poll that waits for a message: only a poll that goes on after its one
// delivery lives to see it, and then ends by it (and fails its test) instead of hanging.
inline constexpr std::uint64_t kOnceNetSeconds = 30;
inline constexpr const char* kWentOn = "the poll went on after its one delivery (--once)";

inline PollRequest poll_once(const std::string& id) {
  PollRequest r;
  r.id = id;
  r.once = true;
  r.pulse_interval = 0;
  return r;
}

// One in-process run with exactly the environment given.
struct Ran {
  int code;
  std::string out, err;
};

template <class F>
Ran run_in(const Environment& env, F&& command, std::uint32_t pid = kToolPid) {
  std::ostringstream o, r;
  Invocation inv{{}, env, std::nullopt, pid, pid, o, r};
  const int code = command(inv);
  return {code, o.str(), r.str()};
}

// Every file under `dir` with its contents, links not followed.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto name = e.path().lexically_relative(dir).generic_string();
    files[name] = e.is_regular_file() ? read_file(e.path()) : std::string("<dir>");
  }
  return files;
}

}  // namespace zell::tool_test
