#include <unistd.h>

#include <string>

#include "posix_file.h"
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
      // The whole line in one buffer, so that lines of several threads do not interleave. A
      // terminal that fails misses the line; the log has it.
      std::error_code error;
      fs::writeAll(fd_, text, error);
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
