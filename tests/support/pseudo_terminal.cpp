/*
 * Opens a pseudo-terminal pair for tests and reads from a descriptor with time bounds.
 * readUntilQuiet stops once output pauses, while readToEnd stops at end of input, an error, or an
 * overall deadline.
 */
#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavra::test {
namespace {

[[noreturn]] void fail(const std::string& context) {
  throw fs::systemError(std::error_code(errno, std::generic_category()), context);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  // If no pseudo-terminal is available, the pair stays empty and available() is false, without
  // throwing.
  controller_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!controller_) return;
  if (grantpt(controller_.get()) != 0) fail("grantpt");
  if (unlockpt(controller_.get()) != 0) fail("unlockpt");
  char name[256];
  if (ptsname_r(controller_.get(), name, sizeof name) != 0) fail("ptsname");
  // O_NOCTTY keeps the test process from taking the user side as its controlling terminal.
  userSide_.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!userSide_) fail(std::string("open ") + name);
}

std::string readUntilQuiet(int fd, std::chrono::milliseconds quiet) {
  std::string text;
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  // Stops when a wait of `quiet` passes with nothing to read, or when poll fails.
  while (poll(&ready, 1, static_cast<int>(quiet.count())) == 1 && (ready.revents & POLLIN) != 0) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string readToEnd(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    // The remaining time is recomputed on every pass, so the whole read is bounded: with a 30 s
    // limit and 12 s already spent, the next wait is at most 18 s.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace tavra::test
