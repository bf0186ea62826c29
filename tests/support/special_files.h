// SpecialFiles: what is not a regular file, made at the paths a test names, for the tests that
// check a writer refuses such a path before it opens anything for writing: a FIFO with a reader
// already waiting on it (an open for writing would succeed and hand that reader the bytes), a
// bound socket where its path fits an address, and a character device with the null device's
// numbers where this process may make one (as root). Owns the FIFO's reader and the socket's
// listener and closes them when it goes; the files themselves stay for the test's tree to remove.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tavra/platform/file_system.h"

namespace tavra::test {

// One special file: its path, the words for its kind ("a FIFO", "a socket", "a character
// device") and its file type bits (S_IFIFO, S_IFSOCK, S_IFCHR).
struct SpecialFile {
  std::string path;
  std::string kind;
  mode_t type = 0;
};

class SpecialFiles {
 public:
  // Makes each file at `pathFor(name)`, with the short names "f" (the FIFO), "s" (the socket) and
  // "d" (the device), in that order; short so that a socket's path fits its address. Throws
  // std::system_error when the FIFO, its reader or the socket cannot be made.
  explicit SpecialFiles(const std::function<std::string(const std::string& name)>& pathFor);
  SpecialFiles(SpecialFiles&&) noexcept = default;
  SpecialFiles& operator=(SpecialFiles&&) noexcept = default;
  SpecialFiles(const SpecialFiles&) = delete;
  SpecialFiles& operator=(const SpecialFiles&) = delete;
  ~SpecialFiles() = default;

  // The files made: the FIFO always, the socket and the device where they could be had.
  const std::vector<SpecialFile>& cases() const noexcept { return cases_; }
  // The read end waiting on the FIFO, non-blocking: a read gives 0 while nothing was written.
  int fifoReader() const noexcept { return reader_.get(); }

 private:
  std::vector<SpecialFile> cases_;
  fs::FileDescriptor reader_;
  fs::FileDescriptor listener_;
};

}  // namespace tavra::test
