/*
 * Starts a daemon binary in a forked child that builds a private tmpfs root inside new mount and
 * network namespaces, then waits on a pipe for the test's go byte before it execs. The constructor
 * works out the binds and links in the parent, forks through ForkedChild, and waits for a "ready"
 * report. It then binds a datagram socket at /dev/log inside the child's root and starts a reader
 * thread that parses each syslog datagram into a Line. Lines are appended under mutex_ and
 * announced on arrived_; waitFor scans them from cursor_. The test reaches the root's files
 * through /proc/<pid>/root.
 */
#include "tavrad/support/private_root_daemon.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavra::test {

namespace {

// What the child needs, worked out before the fork so that the child only makes system calls.
struct Plan {
  std::string root;
  std::string binary;
  std::string httpModule;  // bound in beside the binary; none when empty
  // Zero leaves the folder's owner as it was; any other value becomes both its owner and its
  // group.
  uid_t folderOwner = 0;   // of the binary's folder
  bool asNobody = false;
  int standardError = -1;          // the daemon's standard error; the test's own when negative
  std::vector<std::string> binds;  // top-level folders
  std::vector<std::pair<std::string, std::string>> links;  // top-level links: name, target
};

constexpr const char* systemFolders[] = {"bin",    "sbin", "lib", "lib32", "lib64",
                                         "libx32", "usr",  "etc", "proc"};
constexpr const char* devices[] = {"null", "zero", "full", "random", "urandom", "tty"};
constexpr uid_t nobody = 65534;
// Where the daemon's binary is bound in the root. Not named tavrad: `tavractl apply`, run by
// anyone on this machine, signals every process whose executable is called that.
constexpr const char* insideBinary = "/tavrad-test/tavrad-under-test";
// Beside it, where the daemon looks for its HTTP module.
constexpr const char* insideHttpModule = "/tavrad-test/tavra-http.so";

// Must be called right after the failing call, since it reads errno then. Exit status 2 sets a
// setup failure apart from 126 and 127 below.
int unavailable(int report, const std::string& what) {
  writeReport(report, "unavailable: " + what + ": " + std::strerror(errno) + "\n");
  return 2;
}

// A file bind mount needs an existing file at its target, so this creates an empty one. A file
// that already exists is opened without being truncated.
bool makeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// In the child: the private root, then (once the test says go) the daemon.
int enterRootAndRun(const Plan& plan, int report, int go) {
  const std::string& root = plan.root;
  // A network namespace of its own too: the daemon reaches nothing beyond the machine.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return unavailable(report, "unshare");
  // Recursive private propagation keeps the tmpfs and binds below from showing up in the host's
  // namespace when / is a shared mount.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return unavailable(report, "making the mounts private");
  }
  if (mount("tavra-test-root", root.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    return unavailable(report, "tmpfs");
  }
  // Recursive binds bring mounts nested under each host folder along with it.
  for (const std::string& name : plan.binds) {
    const std::string target = root + "/" + name;
    if (mkdir(target.c_str(), 0755) != 0 ||
        mount(("/" + name).c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return unavailable(report, "binding /" + name);
    }
  }
  // Each link keeps the host's target text, so a relative target such as usr/lib resolves inside
  // the new root once chroot has run.
  for (const auto& [name, target] : plan.links) {
    if (symlink(target.c_str(), (root + "/" + name).c_str()) != 0) {
      return unavailable(report, "linking /" + name);
    }
  }
  if (mkdir((root + "/dev").c_str(), 0755) != 0) return unavailable(report, "/dev");
  for (const char* device : devices) {
    const std::string source = std::string("/dev/") + device;
    const std::string target = root + source;
    // A device the host lacks is skipped instead of failing the setup.
    if (access(source.c_str(), F_OK) != 0) continue;
    if (!makeFile(target) ||
        mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return unavailable(report, "binding " + source);
    }
  }
  const std::string binary = root + insideBinary;
  if (mkdir((root + "/Library").c_str(), 0755) != 0 ||
      mkdir((root + "/tavrad-test").c_str(), 0755) != 0 || !makeFile(binary) ||
      mount(plan.binary.c_str(), binary.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return unavailable(report, "placing the daemon");
  }
  if (!plan.httpModule.empty()) {
    const std::string module = root + insideHttpModule;
    if (!makeFile(module) ||
        mount(plan.httpModule.c_str(), module.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return unavailable(report, "placing the HTTP module");
    }
  }
  // The owner is also used as the group, so 65534 gives the folder 65534:65534.
  if (plan.folderOwner != 0 &&
      chown((root + "/tavrad-test").c_str(), plan.folderOwner, plan.folderOwner) != 0) {
    return unavailable(report, "handing the daemon's folder over");
  }
  // chdir("/") follows chroot so that the working directory is not left outside the new root.
  if (chroot(root.c_str()) != 0 || chdir("/") != 0) return unavailable(report, "chroot");
  // Six bytes, matching the parent's read(6, ...).
  writeReport(report, "ready\n");

  // Retries only on EINTR. If the parent closes its end without writing, read returns 0, byte
  // stays 0, and the child returns 0 without running the daemon.
  char byte = 0;
  while (read(go, &byte, 1) < 0 && errno == EINTR) {
  }
  if (byte != 'g') return 0;
  close(report);
  // Order matters: groups and gid have to be dropped while the process is still uid 0, because
  // after setuid it can no longer change them.
  if (plan.asNobody && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
    return 126;
  }
  if (plan.standardError >= 0 && dup2(plan.standardError, STDERR_FILENO) < 0) return 126;
  char name[] = "tavrad";
  char* argv[] = {name, nullptr};
  // Runs the path inside the new root with argv[0] "tavrad"; 127 is returned only if execv fails.
  execv(insideBinary, argv);
  return 127;
}

// The low three bits of a syslog priority are the severity. For example, <29> gives 29 & 7 = 5,
// which is default_, and <27> gives 3, which is error.
Logger::Level levelOf(int priority) {
  switch (priority & 7) {
    case 3:
      return Logger::Level::error;
    case 6:
      return Logger::Level::info;
    default:
      return Logger::Level::default_;
  }
}

// "<29>Dec 10 13:20:01 com.zelkorandin.tavra[42]: [daemon] text" as syslog(3) sends it.
PrivateRootDaemon::Line parse(std::string datagram) {
  // Trailing newlines and NULs are stripped first, so "]: " and "] " can still be found at the end
  // of a short message.
  while (!datagram.empty() && (datagram.back() == '\n' || datagram.back() == '\0')) {
    datagram.pop_back();
  }
  PrivateRootDaemon::Line line;
  // Severity 5 is used when the datagram has no "<n>" prefix. A prefix that is not a number gives
  // atoi 0, which is also default_.
  int priority = 5;
  if (datagram.starts_with('<')) {
    const std::size_t end = datagram.find('>');
    if (end != std::string::npos) priority = std::atoi(datagram.substr(1, end - 1).c_str());
  }
  line.level = levelOf(priority);
  std::string message = datagram;
  // The split is at the first "]: ". Without one, the whole datagram (priority included) becomes
  // the message.
  if (const std::size_t start = datagram.find("]: "); start != std::string::npos) {
    message = datagram.substr(start + 3);
  }
  if (message.starts_with('[')) {
    const std::size_t end = message.find("] ");
    if (end != std::string::npos) {
      line.category = message.substr(1, end - 1);
      message = message.substr(end + 2);
    }
  }
  line.text = std::move(message);
  return line;
}

}  // namespace

PrivateRootDaemon::PrivateRootDaemon(bool asNobody, PrivateRootModule httpModule,
                                     int standardError) {
  // Without root the constructor returns before any fork, and child_ stays empty.
  if (geteuid() != 0) {
    unavailable_ = "the private root needs root";
    return;
  }
  Plan plan;
  plan.root = tree_.mkdir("root");
  plan.binary = TAVRAD_BINARY;
  plan.httpModule = std::move(httpModule.file);
  plan.folderOwner = httpModule.folderOwner;
  plan.asNobody = asNobody;
  plan.standardError = standardError;
  for (const char* name : systemFolders) {
    const std::string host = std::string("/") + name;
    struct stat info {};
    // lstat is used so a link such as /lib is recorded as a link instead of being followed. Names
    // that are missing, and anything that is neither a link nor a folder, are skipped.
    if (lstat(host.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      plan.links.emplace_back(name, std::filesystem::read_symlink(host).string());
    } else if (S_ISDIR(info.st_mode)) {
      plan.binds.emplace_back(name);
    }
  }

  int go[2];
  // The pipe is made before the fork. The lambda copies plan and both descriptors into the child,
  // which closes the write end so that its read sees EOF once the parent closes its own.
  if (pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  child_ = std::make_unique<ForkedChild>([plan, go](int report) {
    close(go[1]);
    return enterRootAndRun(plan, report, go[0]);
  });
  close(go[0]);
  go_ = go[1];

  // Anything other than exactly "ready\n" within 60 s counts as failure. Up to 10 more seconds of
  // output are read, so the child's full "unavailable: ..." text becomes unavailable_.
  const auto answer = child_->read(6, std::chrono::seconds(60));
  if (!answer || *answer != "ready\n") {
    const auto rest = child_->readToEnd(std::chrono::seconds(10));
    unavailable_ = answer.value_or("") + rest.value_or("");
    if (unavailable_->empty()) unavailable_ = "the private root did not come up";
    return;
  }

  log_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Made only after "ready", because the root's /dev exists only then, and before start(), so the
  // daemon's first syslog message already has a receiver. The size check leaves room for the
  // terminating NUL copied below.
  const std::string socketPath = path("/dev/log");
  if (log_ < 0 || socketPath.size() >= sizeof address.sun_path) {
    throw std::runtime_error("cannot make the log socket");
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (bind(log_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(socketPath.c_str(), 0666) != 0) {
    throw std::runtime_error("cannot bind the log socket: " + std::string(std::strerror(errno)));
  }
  // The reader wakes on this pipe's read end when the destructor writes to the write end.
  if (pipe2(stopReader_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  reader_ = std::thread([this] { receive(); });
}

PrivateRootDaemon::~PrivateRootDaemon() {
  // The child is released before the reader is stopped. reader_ is joinable only if construction
  // got as far as starting it.
  child_.reset();
  if (reader_.joinable()) {
    const char stop = 's';
    [[maybe_unused]] const ssize_t ignored = ::write(stopReader_[1], &stop, 1);
    reader_.join();
  }
  // go_ is already -1 after start(). Descriptors never opened are still -1 and are skipped.
  for (int fd : {go_, log_, stopReader_[0], stopReader_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string PrivateRootDaemon::path(std::string_view inside) const {
  // The kernel resolves /proc/<pid>/root to the child's chrooted root as seen from the child's
  // mount namespace.
  return "/proc/" + std::to_string(child_->pid()) + "/root" + std::string(inside);
}

void PrivateRootDaemon::write(std::string_view inside, std::string_view bytes, mode_t mode) const {
  const std::filesystem::path target = path(inside);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  // Throws if the stream failed at any step or if chmod failed. Files are owned by the test's own
  // user.
  if (!out || chmod(target.c_str(), mode) != 0) {
    throw std::runtime_error("cannot write " + target.string());
  }
}

std::string PrivateRootDaemon::read(std::string_view inside) const {
  return readFile(path(inside));
}

void PrivateRootDaemon::start() {
  const char go = 'g';
  // After the first call go_ is -1, so a second call fails here and throws.
  if (::write(go_, &go, 1) != 1) throw std::runtime_error("cannot start the daemon");
  close(go_);
  go_ = -1;
}

void PrivateRootDaemon::signal(int signal) {
  child_->kill(signal);
}

pid_t PrivateRootDaemon::pid() const {
  return child_->pid();
}

void PrivateRootDaemon::receive() {
  char buffer[16 * 1024];
  for (;;) {
    pollfd fds[2] = {{log_, POLLIN, 0}, {stopReader_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked before recv, so datagrams still queued when stop is signalled are
    // dropped.
    if (fds[1].revents != 0) return;
    // Each recv takes one datagram. A datagram longer than the 16 KiB buffer is cut short.
    const ssize_t got = recv(log_, buffer, sizeof buffer, 0);
    if (got <= 0) continue;
    Line line = parse(std::string(buffer, std::size_t(got)));
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    arrived_.notify_all();
  }
}

std::optional<PrivateRootDaemon::Line> PrivateRootDaemon::waitFor(
    const std::function<bool(const Line&)>& match, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  // next persists across wakeups, so only lines that have newly arrived are tested. For example,
  // with lines a, b, c, cursor_ 0 and a match on c, cursor_ becomes 3, and a and b are never
  // offered to later waits.
  std::size_t next = cursor_;
  for (;;) {
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next])) {
        cursor_ = next + 1;
        return lines_[next];
      }
    }
    // A timeout gives up only if no unscanned lines remain. Spurious wakeups just loop back and
    // rescan.
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && next == lines_.size()) {
      return std::nullopt;
    }
  }
}

std::optional<PrivateRootDaemon::Line> PrivateRootDaemon::waitFor(
    std::string_view category, std::string_view text, std::chrono::milliseconds timeout) {
  return waitFor([&](const Line& line) { return line.category == category && line.text == text; },
                 timeout);
}

std::vector<PrivateRootDaemon::Line> PrivateRootDaemon::lines() const {
  std::lock_guard lock(mutex_);
  // Returns a copy that includes lines before cursor_.
  return lines_;
}

bool PrivateRootDaemon::waitUntilIdle(std::chrono::milliseconds timeout) const {
  // Nothing the daemon sends marks the end of a run's last step, so this looks at the system
  // call its main thread is in, a few times a millisecond apart.
  const std::string syscallFile =
      "/proc/" + std::to_string(pid()) + "/task/" + std::to_string(pid()) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(syscallFile);
    long number = -1;
    if (in >> number && (number == SYS_epoll_wait || number == SYS_epoll_pwait)) return true;
    // The file is re-read every 2 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

int PrivateRootDaemon::waitForExit(std::chrono::milliseconds timeout) {
  return child_->wait(timeout);
}

}  // namespace tavra::test
