// The tool's standard output: whole lines in one write, and a failed write kept for its report.
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "zell/output.h"
#include "zell_tool_test_home.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace zell::tool_test;

namespace {

#ifndef _WIN32
TEST(ToolOutput, WholeLinesGoOutInOneWriteAndAFailureIsKeptAndReportedOnce) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);  // keeps each write as a record
  {
    DescriptorBuf buf(pair[0]);
    std::ostream out(&buf);
    out << "DUPLICATE:" << " perch " << "x" << " is already polled" << '\n';
    out << "a\nb";
    out << "c" << '\n';
    out << "no end";
    EXPECT_TRUE(out.good());
    EXPECT_FALSE(take_write_failure(out));
  }  // the rest goes out at the end
  std::vector<std::string> records;
  char buffer[256];
  for (ssize_t got; (got = ::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    records.emplace_back(buffer, static_cast<std::size_t>(got));
  }
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(records, (std::vector<std::string>{"DUPLICATE: perch x is already polled\n", "a\n",
                                                "bc\n", "no end"}));

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  DescriptorBuf buf(full);
  std::ostream out(&buf);
  EXPECT_FALSE(put_line(out, "lost\n"));
  EXPECT_EQ(buf.failure(), std::errc::no_space_on_device);
  EXPECT_EQ(take_write_failure(out), std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_FALSE(take_write_failure(out)) << "reported once";
  EXPECT_FALSE(put_line(out, "after\n")) << "nothing is written after a failure";
  ::close(full);
}

bool stop_asked() noexcept { return true; }

// Once a stop was asked for (a signal while poll runs), nothing more goes out and the write
// fails as interrupted: an event line that never went out must not count as delivered.
TEST(ToolOutput, AStopAskedForFailsTheWriteWithNothingWritten) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  {
    DescriptorBuf buf(pair[0]);
    std::ostream out(&buf);
    buf.set_stop(&stop_asked);
    EXPECT_FALSE(put_line(out, "EVENT:x {}\n"));
    EXPECT_EQ(buf.failure(), std::errc::interrupted);
    buf.set_stop(nullptr);
    EXPECT_FALSE(put_line(out, "after\n")) << "nothing is written after a failure";
  }
  char buffer[256];
  EXPECT_LT(::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT), 1) << "a line went out";
  ::close(pair[0]);
  ::close(pair[1]);
}
#endif

}  // namespace
