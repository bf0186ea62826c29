// The real tavrad run by hand in the foreground: its log lines also reach its standard error when
// that is a terminal, and only then. Runs in a private root (see private_root_daemon.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/pseudo_terminal.h"
#include "tavrad/support/private_root_daemon.h"

namespace tavra::test {
namespace {

using Line = PrivateRootDaemon::Line;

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
  PseudoTerminal terminal;
  if (!terminal.available()) GTEST_SKIP() << "no pseudo-terminals here";
  PrivateRootDaemon daemon(/*asNobody=*/false, {.file = ""}, terminal.userSide());
  terminal.closeUserSide();
  if (daemon.unavailable()) GTEST_SKIP() << "no private root here: " << *daemon.unavailable();
  runOnce(daemon);
  const std::string shown = readToEnd(terminal.controller());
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
