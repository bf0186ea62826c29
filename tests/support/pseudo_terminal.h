// PseudoTerminal: a pseudo-terminal pair for the tests of what a program shows on a terminal. The
// test hands the user side to the program (as its standard error, say) and reads what arrives on
// the controller side, where each line feed the program wrote comes as a carriage return and a
// line feed. Owns both descriptors and closes them when it goes.
#pragma once

#include <chrono>
#include <string>

#include "tavra/platform/file_system.h"

namespace tavra::test {

class PseudoTerminal {
 public:
  // Opens a pair. Where the system has no pseudo-terminals the pair is not available() (the test
  // skips); one that was had but cannot be unlocked or opened throws std::system_error.
  PseudoTerminal();
  PseudoTerminal(PseudoTerminal&&) noexcept = default;
  PseudoTerminal& operator=(PseudoTerminal&&) noexcept = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() = default;

  bool available() const noexcept { return controller_.valid(); }
  int controller() const noexcept { return controller_.get(); }
  int userSide() const noexcept { return userSide_.get(); }
  // Closes this side's copy of the user side, once a program holds its own: the controller side
  // then sees the end when that program ends.
  void closeUserSide() noexcept { userSide_.reset(); }

 private:
  fs::FileDescriptor controller_;
  fs::FileDescriptor userSide_;
};

// What has arrived on `fd` until nothing more comes for `quiet` (each wait bounded).
std::string readUntilQuiet(int fd,
                           std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
// What arrives on `fd` until its end (or, on a terminal whose other side is closed, an error), at
// most `limit` in all.
std::string readToEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tavra::test
