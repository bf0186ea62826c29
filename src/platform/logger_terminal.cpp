#include <unistd.h>

#include <cerrno>
#include <string>

#include "tavra/platform/logger.h"

namespace tavra {
namespace {

class TerminalEchoLogger final : public Logger {
 public:
  TerminalEchoLogger(std::shared_ptr<Logger> log, int fd)
      : Logger(log->subsystem(), log->category()), log_(std::move(log)), fd_(fd) {}

  void write(Level level, std::string_view line) noexcept override {
    log_->write(level, line);
    try {
      const std::string text = "[" + category() + "] " + std::string(line) + "\n";
      // One write for the whole line, so that lines of several threads do not interleave.
      std::size_t written = 0;
      while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
      }
    } catch (...) {
      // Out of memory: the terminal misses the line, the log has it.
    }
  }

 private:
  std::shared_ptr<Logger> log_;
  int fd_;
};

}  // namespace

std::shared_ptr<Logger> echoedOnTerminal(std::shared_ptr<Logger> log, int fd) {
  if (isatty(fd) == 0) return log;
  return std::make_shared<TerminalEchoLogger>(std::move(log), fd);
}

}  // namespace tavra
