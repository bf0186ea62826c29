#include "tavra/platform/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tavra {
namespace {

TEST(LoggerTest, MemoryLoggerKeepsLinesAndLevelsInOrder) {
  MemoryLogger logger("com.zelkorandin.tavra", "reconcile");
  EXPECT_EQ(logger.subsystem(), "com.zelkorandin.tavra");
  EXPECT_EQ(logger.category(), "reconcile");
  logger.log("created /x [a]");
  logger.error("/y: io: cannot write");
  logger.info("run finished: ok; catalog 1; managed: a");
  using L = Logger::Level;
  EXPECT_EQ(logger.lines(), (std::vector<MemoryLogger::Line>{
                                {L::default_, "created /x [a]"},
                                {L::error, "/y: io: cannot write"},
                                {L::info, "run finished: ok; catalog 1; managed: a"}}));
  logger.clear();
  EXPECT_TRUE(logger.texts().empty());
  EXPECT_EQ(levelName(L::default_), "default");
  EXPECT_EQ(levelName(L::info), "info");
  EXPECT_EQ(levelName(L::error), "error");
}

TEST(LoggerTest, MemoryLoggerTakesLinesFromSeveralThreads) {
  MemoryLogger logger("s", "c");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger] {
      for (int i = 0; i < 250; ++i) logger.log("line");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(logger.lines().size(), 1000u);
}

TEST(LoggerTest, SystemLoggerPrintsNothingOnTheTerminal) {
  auto logger = systemLogger("com.zelkorandin.tavra", "reconcile");
  EXPECT_EQ(logger->category(), "reconcile");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  logger->log("tavra logger test: default line with %s and %n kept literally");
  logger->info("tavra logger test: info line");
  logger->error("tavra logger test: error line");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// What has arrived on `fd` until nothing more comes for a moment (each wait bounded).
std::string available(int fd) {
  std::string text;
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  while (poll(&ready, 1, 200) == 1 && (ready.revents & POLLIN) != 0) {
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A daemon in the foreground shows its lines on the terminal and still logs them; on a pipe (or
// a file, or nothing) its standard error gets nothing.
TEST(LoggerTest, LinesAreEchoedOnATerminalOnly) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int userSide = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(userSide, 0);

  const auto memory = std::make_shared<MemoryLogger>("com.zelkorandin.tavra", "daemon");
  const std::shared_ptr<Logger> echoed = echoedOnTerminal(memory, userSide);
  EXPECT_NE(echoed, memory);
  EXPECT_EQ(echoed->category(), "daemon");
  echoed->log("tavrad 0.2.1 starting (uid 0)");
  echoed->error("catalog update failed: offline");
  // The terminal turns each line feed into a carriage return and a line feed.
  EXPECT_EQ(available(terminal),
            "[daemon] tavrad 0.2.1 starting (uid 0)\r\n"
            "[daemon] catalog update failed: offline\r\n");
  EXPECT_EQ(memory->lines(), (std::vector<MemoryLogger::Line>{
                                 {Logger::Level::default_, "tavrad 0.2.1 starting (uid 0)"},
                                 {Logger::Level::error, "catalog update failed: offline"}}));
  close(userSide);
  close(terminal);

  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  EXPECT_EQ(echoedOnTerminal(memory, pipeEnds[1]), memory);
  EXPECT_EQ(echoedOnTerminal(memory, -1), memory);
  close(pipeEnds[1]);
  close(pipeEnds[0]);
}

}  // namespace
}  // namespace tavra
