// The built `zell` executable when what it writes cannot be written: a full disk, a closed or
// broken standard output, a home it may not change; and when it is asked to end by a signal.
// Each run is a child started here with exactly the descriptors, limits and signal dispositions
// of its row.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(ZellBinaryIo, NeedsPosixDescriptorsAndSignals) {
  GTEST_SKIP() << "closed descriptors, /dev/full, SIGPIPE and file-size limits are POSIX things";
}

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/exec.h"
#include "runner/temp_dir.h"
#include "test_files.h"
#include "wait_until.h"

extern const char* const kZellBinaryPath;

namespace fs = std::filesystem;
using zell::runner::TempDir;
using zell::unit_test::read_file;
using zell::unit_test::wait_until;

namespace {

const fs::path kZell = kZellBinaryPath;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Where the child's standard output goes.
enum class Out {
  file,        // a file the test reads afterwards
  dev_full,    // a device on which every write fails with "No space left on device"
  closed,      // descriptor 1 closed
  reader_gone, // the write end of a pipe whose read end is closed
  seqpacket,   // a socket that keeps each write call as one record
  stalled,     // a pipe whose reader never reads: a write that fills it blocks
};

struct Child {
  Child(std::vector<std::string> a, Out o = Out::file, bool sigpipe_ignored = false)
      : args(std::move(a)), out(o), ignore_sigpipe(sigpipe_ignored) {}

  std::vector<std::string> args;
  Out out = Out::file;
  bool ignore_sigpipe = false;
  // A limit on the size of the files the child writes (RLIMIT_FSIZE, with SIGXFSZ ignored, so a
  // write over it fails with "File too large" as one on a full disk fails).
  std::optional<rlim_t> file_size_limit;
  bool sigxfsz_default = false;  // with the limit, SIGXFSZ at its default (the tool must cope)
  bool as_nobody = false;  // run as the unprivileged user "nobody" (root only)
};

struct Ended {
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  std::string out, err;
  std::vector<std::string> out_records;  // with Out::seqpacket: one per write call
  std::vector<std::string> err_records;  // one per write call
};

std::vector<std::string> records_of(int fd) {
  std::vector<std::string> records;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    records.emplace_back(buffer, static_cast<std::size_t>(got));
  }
  return records;
}

// A started child, ended by wait().
class Started {
 public:
  Started(const fs::path& home, const Child& c) : home_(home) {
    out_file_ = home / ".." / (home.filename().string() + ".out");
    std::vector<std::string> strings{kZell.string()};
    strings.insert(strings.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env{"HOME=" + home.string(), "KIV_HOME=" + (home / ".kiv").string(),
                                 "PATH=/usr/bin:/bin", "ZELL_SESSION_ID=s1"};
    std::vector<char*> argv, envp;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    int out_fd = -1;
    int pipe_fds[2] = {-1, -1};
    if (c.out == Out::file) {
      out_fd = ::open(out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (c.out == Out::dev_full) {
      out_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (c.out == Out::reader_gone) {
      EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
      ::close(pipe_fds[0]);
      out_fd = pipe_fds[1];
    } else if (c.out == Out::stalled) {
      EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
      stalled_reader_ = pipe_fds[0];
      out_fd = pipe_fds[1];
    } else if (c.out == Out::seqpacket) {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out_pair_), 0);
      out_fd = out_pair_[1];
    }
    // Standard error goes to a socket rather than a file, which a file-size limit would stop.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err_pair_), 0);
    const int child_err_fd = err_pair_[1];
    const bool closed = c.out == Out::closed;
    const bool as_nobody = c.as_nobody;
    const bool ignore_sigpipe = c.ignore_sigpipe;
    const auto fsize = c.file_size_limit;
    const bool xfsz_default = c.sigxfsz_default;

    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      ::dup2(child_err_fd, 2);
      if (closed) {
        ::close(1);
      } else {
        ::dup2(out_fd, 1);
      }
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::sigaction(s, &dfl, nullptr);
      if (ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
      if (fsize) {
        if (!xfsz_default) ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*fsize, *fsize};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (as_nobody) {
        // Straight to the kernel: the child has one thread, which is all these calls change.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, 65534) != 0 ||
            ::syscall(SYS_setuid, 65534) != 0) {
          ::_exit(126);
        }
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "fork: " << std::strerror(errno);
    for (int fd : {out_fd, out_pair_[1], err_pair_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    out_pair_[1] = err_pair_[1] = -1;
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    for (int fd : {out_pair_[0], err_pair_[0], stalled_reader_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid() const { return pid_; }

  Ended wait() {
    Ended e;
    if (pid_ <= 0) return e;
    int status = 0;
    // A bounded wait: a child that never ends fails its test instead of hanging the run.
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) {
      ADD_FAILURE() << "the child did not end within a minute; killed";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    waited_ = true;
    if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    e.out = read_file(out_file_);
    if (out_pair_[0] >= 0) e.out_records = records_of(out_pair_[0]);
    e.err_records = records_of(err_pair_[0]);
    for (const auto& r : e.err_records) e.err += r;
    std::error_code ignored;
    fs::remove(out_file_, ignored);
    return e;
  }

 private:
  fs::path home_, out_file_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int out_pair_[2] = {-1, -1};
  int err_pair_[2] = {-1, -1};
  int stalled_reader_ = -1;
};

struct Home {
  TempDir dir = TempDir::create("zell-binary-io").value();
  fs::path path() const { return dir.path() / "home"; }
  fs::path root() const { return path() / ".kiv" / "zellery"; }

  Home() { fs::create_directories(path()); }

  Ended run(Child c) {
    Started s(path(), c);
    return s.wait();
  }
  // A run with nothing in the way, for setting up.
  void ok(const std::vector<std::string>& args) {
    const auto e = run(Child{args});
    ASSERT_EQ(e.exit_code, 0) << e.err;
  }
};

std::string describe(const Ended& e) {
  return "exit " + std::to_string(e.exit_code) + ", signal " + std::to_string(e.signal) +
         "\nstdout: " + e.out + "\nstderr: " + e.err;
}

// ---------------------------------------------------------------------------------------------

TEST(ZellBinaryIo, AMessageWhoseEventCannotBeWrittenStaysInTheInbox) {
  struct Row {
    const char* name;
    Out out;
    bool ignore_sigpipe;
    int exit_code;  // -1: ended by SIGPIPE
    const char* reason;
  };
  const Row rows[] = {
      {"written", Out::file, false, 0, nullptr},
      {"full_disk", Out::dev_full, false, 1, "No space left on device"},
      {"closed_stdout", Out::closed, false, 1, "Bad file descriptor"},
      {"reader_gone_sigpipe_ignored", Out::reader_gone, true, 1, "Broken pipe"},
      {"reader_gone_sigpipe_default", Out::reader_gone, false, -1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Home h;
    const auto message = h.root() / "bob" / "inbox" / "m1.json";
    write(message, "hi");
    const auto e = h.run(Child{{"poll", "bob", "listen", "--once"}, row.out, row.ignore_sigpipe});
    if (row.exit_code == -1) {
      EXPECT_EQ(e.signal, SIGPIPE) << describe(e);
    } else {
      EXPECT_EQ(e.exit_code, row.exit_code) << describe(e);
    }
    if (row.exit_code == 0) {
      EXPECT_FALSE(present(message)) << "a delivered message leaves the inbox";
      EXPECT_NE(e.out.find("EVENT:bob "), std::string::npos) << describe(e);
      continue;
    }
    ASSERT_TRUE(present(message)) << "the undelivered message was removed; " << describe(e);
    EXPECT_EQ(read_file(message), "hi");
    if (row.reason == nullptr) continue;  // SIGPIPE ended it where the write was
    EXPECT_EQ(lines_in(e.err), 1u) << describe(e);
    EXPECT_NE(e.err.find(row.reason), std::string::npos) << describe(e);
    EXPECT_NE(e.err.find("m1.json"), std::string::npos) << describe(e);
    // The perch is not left claiming a listener that is gone.
    EXPECT_FALSE(present(h.root() / "bob" / "ready")) << describe(e);
  }
}

TEST(ZellBinaryIo, OutputThatCannotBeWrittenIsNoSuccess) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"version", {"--version"}},
      {"help", {"--help"}},
      {"list", {"list", "--all"}},
      {"whoami", {"whoami"}},
      {"live_stop_all", {"live", "stop", "--all"}},
  };
  for (const auto& row : rows) {
    for (const Out out : {Out::file, Out::dev_full, Out::closed}) {
      SCOPED_TRACE(std::string(row.name) + (out == Out::file       ? " to a file"
                                            : out == Out::dev_full ? " to a full disk"
                                                                   : " with stdout closed"));
      Home h;
      // Something for each command to print: a live agent that belongs to this session.
      h.ok({"live", "start", "agent"});
      Child c{row.args, out};
      Started started(h.path(), c);
      const auto e = started.wait();
      if (out == Out::file) {
        EXPECT_EQ(e.exit_code, 0) << describe(e);
        EXPECT_FALSE(e.out.empty()) << "the row must print something to be a test: "
                                    << describe(e);
        continue;
      }
      EXPECT_NE(e.exit_code, 0) << describe(e);
      EXPECT_EQ(lines_in(e.err), 1u) << describe(e);
      EXPECT_NE(e.err.find("cannot write to standard output: "), std::string::npos)
          << describe(e);
    }
  }
}

TEST(ZellBinaryIo, LiveStopThatCannotMarkTheAgentOfflineSaysWhatAndFails) {
  struct Row {
    const char* name;
    bool read_only;  // else a file-size limit of 0 (writes fail as on a full disk)
    std::vector<std::string> args;
    const char* names;   // the file the error must name
    const char* reason;  // the system's reason
  };
  const Row rows[] = {
      {"read_only_home", true, {"live", "stop", "agent"}, "agent/ready", "Permission denied"},
      {"read_only_home_all", true, {"live", "stop", "--all"}, "agent/ready", "Permission denied"},
      {"full_home", false, {"live", "stop", "agent"}, "agent/status", "File too large"},
      {"full_home_all", false, {"live", "stop", "--all"}, "agent/status", "File too large"},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Home h;
    h.ok({"live", "start", "agent"});
    const auto agent = h.root() / "agent";
    Child c{row.args};
    if (row.read_only) {
      // Root may write anywhere: the stop then runs as "nobody", who may read the home only.
      for (const auto& dir : {h.dir.path(), h.path(), h.path() / ".kiv", h.root()}) {
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
      }
      for (const auto& dir : {agent, agent / "nested" / "agent-psyche"}) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
      }
      c.as_nobody = root;
    } else {
      c.file_size_limit = 0;
    }
    const auto e = h.run(c);
    for (const auto& dir : {agent, agent / "nested" / "agent-psyche"}) {
      fs::permissions(dir, fs::perms::owner_all);
    }
    EXPECT_EQ(e.exit_code, 1) << describe(e);
    EXPECT_EQ(e.out.find("stopped"), std::string::npos) << describe(e);
    EXPECT_NE(e.err.find(row.names), std::string::npos) << describe(e);
    EXPECT_NE(e.err.find(row.reason), std::string::npos) << describe(e);
    if (row.read_only) {
      EXPECT_TRUE(present(agent / "ready")) << "the agent is still marked running";
    }
  }
}

TEST(ZellBinaryIo, AFullHomeNamesTheFileThatCouldNotBeWritten) {
  // With SIGXFSZ ignored by whoever started it, and at its default (`ulimit -f` in a shell): the
  // tool ignores it itself, so the write fails and is cleaned up instead of killing it.
  for (const bool sigxfsz_default : {false, true}) {
    SCOPED_TRACE(sigxfsz_default ? "SIGXFSZ at its default" : "SIGXFSZ ignored");
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime keeps a handler of its own for SIGXFSZ and lets the default
    // action end the tool, whatever disposition the tool set: the row says nothing there.
    if (sigxfsz_default) continue;
#endif
    Home h;
    Child c{{"poll", "bob", "listen", "--once"}};
    c.file_size_limit = 0;
    c.sigxfsz_default = sigxfsz_default;
    const auto e = h.run(c);
    EXPECT_EQ(e.exit_code, 1) << describe(e);
    EXPECT_NE(e.err.find("zellery/bob/info.json: File too large"), std::string::npos)
        << describe(e);
    EXPECT_EQ(e.err.find(".tmp"), std::string::npos) << "no temporary name: " << describe(e);
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(h.root() / "bob")) {
      left.push_back(f.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".poll-lock", "inbox"})) << describe(e);
  }
}

TEST(ZellBinaryIo, APollEndedBySignalMarksItsPerchOfflineFirst) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    Home h;
    const auto perch = h.root() / "sig";
    Started poll(h.path(), Child{{"poll", "sig", "listen"}});
    ASSERT_TRUE(wait_until([&] { return present(perch / "ready"); }))
        << "the poll never marked its perch online";
    ASSERT_EQ(::kill(poll.pid(), sig), 0);
    const auto e = poll.wait();
    EXPECT_EQ(e.signal, sig) << "it ends as that signal ends a process; " << describe(e);
    EXPECT_FALSE(present(perch / "ready")) << describe(e);
    EXPECT_EQ(read_file(perch / "status"), "offline") << describe(e);
  }
}

TEST(ZellBinaryIo, EachLineReachesItsStreamInOneWrite) {
  Home h;
  // A perch held by this (living) process: the poll is refused with one line on stderr.
  const auto perch = h.root() / "held";
  write(perch / "ready", "");
  write(perch / "info.json", nlohmann::json{{"zell_id", "held"},
                                            {"pid", zell::platform::current_process_id()}}
                                 .dump());
  const auto e = h.run(Child{{"poll", "held", "listen", "--once"}});
  EXPECT_EQ(e.exit_code, 1) << describe(e);
  ASSERT_EQ(e.err_records.size(), 1u) << describe(e);
  EXPECT_EQ(e.err_records[0].rfind("DUPLICATE: perch held is already polled", 0), 0u)
      << e.err_records[0];
  EXPECT_EQ(lines_in(e.err_records[0]), 1u) << e.err_records[0];

  // Many lines: every write ends at the end of a line.
  const auto help = h.run(Child{{"--help"}, Out::seqpacket});
  EXPECT_EQ(help.exit_code, 0) << describe(help);
  ASSERT_FALSE(help.out_records.empty());
  for (const auto& r : help.out_records) {
    EXPECT_EQ(r.back(), '\n') << "a write that ends inside a line: " << r;
  }
}

// What a poll run as a separate process does with a message it cannot deliver: it keeps it in the
// inbox, says so, and does not deliver it twice.
TEST(ZellBinaryIo, InboxCasesKeepTheMessageAndSaySo) {
  struct Row {
    const char* name;
    int signal;  // sent while the poll is blocked writing the event line; 0: none
    const char* note;  // a piece of the one line on standard error
  };
  const Row rows[] = {
      // Root may write anywhere: the poll then runs as "nobody", to whom the inbox is read-only.
      {"inbox_not_writable", 0,
       "zell poll: cannot claim message m.msg: Permission denied; left in the inbox undelivered"},
      {"blocked_write_sigterm", SIGTERM,
       "zell poll: cannot deliver message m.msg: cannot write to standard output: Interrupted "
       "system call; it stays in the inbox"},
      {"blocked_write_sigint", SIGINT, "Interrupted system call; it stays in the inbox"},
      {"blocked_write_sighup", SIGHUP, "Interrupted system call; it stays in the inbox"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Home h;
    const auto perch = h.root() / "bob";
    const auto message = perch / "inbox" / "m.msg";
    // Larger than a pipe holds, so that a reader that does not read blocks the write.
    const std::string body(std::size_t{1} << 20, 'b');
    write(message, body);
    Ended e;
    if (row.signal == 0) {
      const auto all = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
      for (const auto& dir : {h.dir.path(), h.path(), h.path() / ".kiv", h.root(), perch}) {
        fs::permissions(dir, all);
      }
      fs::permissions(perch / "inbox", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
      fs::permissions(message, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
      for (int run = 0; run < 2; ++run) {  // a second poll does not deliver it either
        Child c{{"poll", "bob", "listen", "--once", "--pulse-interval", "0"}};
        c.as_nobody = ::geteuid() == 0;
        e = h.run(c);
        EXPECT_EQ(e.exit_code, 0) << describe(e);
        EXPECT_EQ(e.out, "PULSE_TRIGGER\n") << "run " << run << ": " << describe(e);
      }
    } else {
      Started poll(h.path(), Child{{"poll", "bob", "listen", "--once"}, Out::stalled});
      // Claimed (gone from the inbox), then blocked in the write of its event line.
      ASSERT_TRUE(wait_until([&] { return !present(message); })) << "never claimed";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_EQ(::kill(poll.pid(), row.signal), 0);
      e = poll.wait();
      EXPECT_EQ(e.signal, row.signal) << "it ends by the signal: " << describe(e);
      EXPECT_FALSE(present(perch / "ready")) << describe(e);
      EXPECT_EQ(read_file(perch / "status"), "offline") << describe(e);
    }
    EXPECT_EQ(lines_in(e.err), 1u) << describe(e);
    EXPECT_NE(e.err.find(row.note), std::string::npos) << describe(e);
    EXPECT_TRUE(read_file(message) == body) << "the message is kept in the inbox as it was";
  }
}

}  // namespace

#endif
