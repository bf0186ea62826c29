/*
 * Tests of the logging layer. MemoryLogger records each line with its level in call order and can
 * be read back or cleared. The system logger must print nothing to the process's own standard
 * output or error. echoedOnTerminal wraps a logger so that lines are also copied to a descriptor,
 * but only when that descriptor is a terminal; otherwise it returns the logger it was given.
 */
#include "tavra/platform/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/pseudo_terminal.h"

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
  // log() records at the default level and info() and error() at their own; lines() returns level
  // and text pairs in the order of the calls.
  EXPECT_EQ(logger.lines(), (std::vector<MemoryLogger::Line>{
                                {L::default_, "created /x [a]"},
                                {L::error, "/y: io: cannot write"},
                                {L::info, "run finished: ok; catalog 1; managed: a"}}));
  // After clear() nothing is left, so texts() (the text-only view) is empty.
  logger.clear();
  EXPECT_TRUE(logger.texts().empty());
  EXPECT_EQ(levelName(L::default_), "default");
  EXPECT_EQ(levelName(L::info), "info");
  EXPECT_EQ(levelName(L::error), "error");
}

TEST(LoggerTest, MemoryLoggerTakesLinesFromSeveralThreads) {
  MemoryLogger logger("s", "c");
  std::vector<std::thread> threads;
  // Four threads each log 250 lines, so the count of 1000 holds only if no concurrent append is
  // lost.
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
  // The %s and %n must come through as plain characters, not be taken as format directives.
  logger->log("tavra logger test: default line with %s and %n kept literally");
  logger->info("tavra logger test: info line");
  logger->error("tavra logger test: error line");
  // Both streams were captured around the three calls, so any echo of a line to them would show up
  // here.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A daemon in the foreground shows its lines on the terminal and still logs them; on a pipe (or
// a file, or nothing) its standard error gets nothing.
TEST(LoggerTest, LinesAreEchoedOnATerminalOnly) {
  const auto memory = std::make_shared<MemoryLogger>("com.zelkorandin.tavra", "daemon");
  {
    const test::PseudoTerminal terminal;
    if (!terminal.available()) GTEST_SKIP() << "no pseudo-terminals here";

    // With a terminal descriptor a new logger comes back; it passes each line to the memory logger
    // and reports the same category.
    const std::shared_ptr<Logger> echoed = echoedOnTerminal(memory, terminal.userSide());
    EXPECT_NE(echoed, memory);
    EXPECT_EQ(echoed->category(), "daemon");
    echoed->log("tavrad 0.2.1 starting (uid 0)");
    echoed->error("catalog update failed: offline");
    // The terminal turns each line feed into a carriage return and a line feed.
    EXPECT_EQ(test::readUntilQuiet(terminal.controller()),
              "[daemon] tavrad 0.2.1 starting (uid 0)\r\n"
              "[daemon] catalog update failed: offline\r\n");
    // The wrapped logger still gets every line with its own level, and without the "[daemon]"
    // prefix that only the terminal copy carries.
    EXPECT_EQ(memory->lines(), (std::vector<MemoryLogger::Line>{
                                   {Logger::Level::default_, "tavrad 0.2.1 starting (uid 0)"},
                                   {Logger::Level::error, "catalog update failed: offline"}}));
  }

  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  // Neither a pipe end nor -1 is a terminal, so the very same logger comes back unwrapped.
  EXPECT_EQ(echoedOnTerminal(memory, pipeEnds[1]), memory);
  EXPECT_EQ(echoedOnTerminal(memory, -1), memory);
  close(pipeEnds[1]);
  close(pipeEnds[0]);
}

}  // namespace
}  // namespace tavra
