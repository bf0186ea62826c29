/*
 * Makes a FIFO, a bound Unix socket and, where permitted, a character device at paths chosen by
 * the caller, and keeps the FIFO's read end and the socket's listener open so the files stay live.
 */
#include "support/special_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cerrno>
#include <system_error>

namespace tavra::test {
namespace {

[[noreturn]] void fail(const std::string& context) {
  throw fs::systemError(std::error_code(errno, std::generic_category()), context);
}

}  // namespace

SpecialFiles::SpecialFiles(const std::function<std::string(const std::string& name)>& pathFor) {
  const std::string fifo = pathFor("f");
  if (mkfifo(fifo.c_str(), 0666) != 0) fail("mkfifo " + fifo);
  cases_.push_back({.path = fifo, .kind = "a FIFO", .type = S_IFIFO});
  // A non-blocking open for reading returns at once even with no writer. With this reader in
  // place, a later open for writing would succeed instead of blocking.
  reader_.reset(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader_) fail("open " + fifo);

  const std::string socketPath = pathFor("s");
  listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) fail("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and must keep a terminating zero, so a path as long as `sun_path` or
  // longer is left out rather than cut short.
  if (socketPath.size() < sizeof address.sun_path) {
    socketPath.copy(address.sun_path, socketPath.size());
    if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      fail("bind " + socketPath);
    }
    cases_.push_back({.path = socketPath, .kind = "a socket", .type = S_IFSOCK});
  }

  const std::string device = pathFor("d");
  // mknod needs privilege; when it fails, the device is simply not among the cases, and no error
  // is raised.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    cases_.push_back({.path = device, .kind = "a character device", .type = S_IFCHR});
  }
}

}  // namespace tavra::test
