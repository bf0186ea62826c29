// The real tavrad run by hand in the foreground: its log lines also reach its standard error when
// that is a terminal, and only then. Runs in a private root (see private_root_daemon.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tavrad/support/private_root_daemon.h"

namespace tavra::test {
namespace {

using Line = PrivateRootDaemon::Line;

// What arrives on `fd` until its end (or, on a terminal whose other side is closed, an error),
// at most `limit` in all.
std::string readToEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Starts the daemon, waits for its first run's summary in the log and stops it.
void runOnce(PrivateRootDaemon& daemon) {
  daemon.start();
  EXPECT_TRUE(daemon.waitFor("daemon", "tavrad 0.2.1 starting (uid 0)"));
  EXPECT_TRUE(daemon.waitFor([](const Line& line) {
    return line.category == "daemon" && line.text.starts_with("error; catalog none;");
  }));
  daemon.signal(SIGTERM);
  const int status = daemon.waitForExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

TEST(TavradTerminalTest, LogLinesAlsoReachATerminal) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int userSide = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(userSide, 0);
  PrivateRootDaemon daemon(/*asNobody=*/false, {.file = ""}, userSide);
  close(userSide);
  if (daemon.unavailable()) {
    close(terminal);
    GTEST_SKIP() << "no private root here: " << *daemon.unavailable();
  }
  runOnce(daemon);
  const std::string shown = readToEnd(terminal);
  close(terminal);
  EXPECT_EQ(shown.rfind("[daemon] tavrad 0.2.1 starting (uid 0)\r\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("\r\n[daemon] error; catalog none;"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\n[reconcile] "), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("\r\n[daemon] terminating\r\n")) << shown;
}

TEST(TavradTerminalTest, APipeGetsNoLogLines) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  PrivateRootDaemon daemon(/*asNobody=*/false, {.file = ""}, pipeEnds[1]);
  close(pipeEnds[1]);
  if (daemon.unavailable()) {
    close(pipeEnds[0]);
    GTEST_SKIP() << "no private root here: " << *daemon.unavailable();
  }
  runOnce(daemon);
  EXPECT_EQ(readToEnd(pipeEnds[0]), "");
  close(pipeEnds[0]);
}

}  // namespace
}  // namespace tavra::test
