#include "support/faulty_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>

namespace tavra::test {

using fs::FileDescriptor;

// ---- FileSystemWrapper ----

fs::Walk FileSystemWrapper::walk(const std::string& path, fs::Links links,
                                 const fs::MakeOptions* make) const {
  return target_->walk(path, links, make);
}
fs::Walk FileSystemWrapper::walkAt(const FileDescriptor& directory, const std::string& shownAs,
                                   const std::string& relative, fs::Links links,
                                   const fs::MakeOptions* make) const {
  return target_->walkAt(directory, shownAs, relative, links, make);
}
FileDescriptor FileSystemWrapper::openFile(const std::string& path, fs::Links links, fs::Wait wait,
                                           std::error_code& error) const {
  return target_->openFile(path, links, wait, error);
}
FileDescriptor FileSystemWrapper::openFileAt(const FileDescriptor& directory,
                                             const std::string& name,
                                             std::error_code& error) const {
  return target_->openFileAt(directory, name, error);
}
FileDescriptor FileSystemWrapper::openDirectoryAt(const FileDescriptor& directory,
                                                  const std::string& name,
                                                  std::error_code& error) const {
  return target_->openDirectoryAt(directory, name, error);
}
FileDescriptor FileSystemWrapper::createFileAt(const FileDescriptor& directory,
                                               const std::string& name,
                                               std::optional<std::uint16_t> mode,
                                               std::error_code& error) const {
  return target_->createFileAt(directory, name, mode, error);
}
FileDescriptor FileSystemWrapper::openForWriting(const std::string& path, fs::Links links,
                                                 std::error_code& error) const {
  return target_->openForWriting(path, links, error);
}
FileDescriptor FileSystemWrapper::openForWritingAt(const FileDescriptor& directory,
                                                   const std::string& name,
                                                   std::error_code& error) const {
  return target_->openForWritingAt(directory, name, error);
}
std::optional<fs::FileStatus> FileSystemWrapper::status(const std::string& path, fs::Links links,
                                                        std::error_code& error) const {
  return target_->status(path, links, error);
}
std::optional<fs::FileStatus> FileSystemWrapper::statusAt(const FileDescriptor& directory,
                                                          const std::string& name,
                                                          std::error_code& error) const {
  return target_->statusAt(directory, name, error);
}
std::optional<fs::FileStatus> FileSystemWrapper::status(const FileDescriptor& file,
                                                        std::error_code& error) const {
  return target_->status(file, error);
}
std::optional<std::string> FileSystemWrapper::readLinkAt(const FileDescriptor& directory,
                                                         const std::string& name,
                                                         std::error_code& error) const {
  return target_->readLinkAt(directory, name, error);
}
std::optional<std::vector<std::string>> FileSystemWrapper::list(const std::string& path,
                                                                std::error_code& error) const {
  return target_->list(path, error);
}
std::optional<std::vector<std::string>> FileSystemWrapper::list(const FileDescriptor& directory,
                                                                std::error_code& error) const {
  return target_->list(directory, error);
}
bool FileSystemWrapper::read(const FileDescriptor& file, std::int64_t limit, std::int64_t size,
                             std::string& into, std::error_code& error) const {
  return target_->read(file, limit, size, into, error);
}
std::size_t FileSystemWrapper::write(const FileDescriptor& file, std::string_view data,
                                     std::error_code& error) const {
  return target_->write(file, data, error);
}
bool FileSystemWrapper::changeMode(const FileDescriptor& file, std::uint16_t mode,
                                   std::error_code& error) const {
  return target_->changeMode(file, mode, error);
}
bool FileSystemWrapper::changeOwner(const FileDescriptor& file, std::uint32_t owner,
                                    std::uint32_t group, std::error_code& error) const {
  return target_->changeOwner(file, owner, group, error);
}
bool FileSystemWrapper::sync(const FileDescriptor& file, std::error_code& error) const {
  return target_->sync(file, error);
}
bool FileSystemWrapper::lock(const FileDescriptor& file, std::error_code& error) const {
  return target_->lock(file, error);
}
bool FileSystemWrapper::renameAt(const FileDescriptor& directory, const std::string& from,
                                 const std::string& to, std::error_code& error) const {
  return target_->renameAt(directory, from, to, error);
}
bool FileSystemWrapper::remove(const std::string& path, std::error_code& error) const {
  return target_->remove(path, error);
}
bool FileSystemWrapper::removeAt(const FileDescriptor& directory, const std::string& name,
                                 bool emptyDirectory, std::error_code& error) const {
  return target_->removeAt(directory, name, emptyDirectory, error);
}
std::optional<std::string> FileSystemWrapper::realPath(const std::string& path) const {
  return target_->realPath(path);
}
std::optional<std::string> FileSystemWrapper::workingDirectory() const {
  return target_->workingDirectory();
}

// ---- FaultyFileSystem ----

namespace {

std::error_code code(std::errc value) {
  return std::make_error_code(value);
}

std::system_error systemFailure(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

// The path a descriptor was opened at, as this machine names it now.
std::string pathOf(const FileDescriptor& file) {
  std::error_code error;
  const auto path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.get()), error);
  return error ? "fd " + std::to_string(file.get()) : path.string();
}

std::string pathIn(const FileDescriptor& folder, const std::string& name) {
  return fs::joinPath(pathOf(folder), name);
}

// Writes a whole file that a power loss brings back.
void restoreFile(const std::string& path, const std::string& bytes, mode_t mode, uid_t owner,
                 gid_t group) {
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) throw systemFailure("cannot bring back " + path);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t written = ::write(file.get(), rest.data(), rest.size());
    if (written <= 0) throw systemFailure("cannot bring back " + path);
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::geteuid() == 0) (void)::fchown(file.get(), owner, group);
  if (::fchmod(file.get(), mode & 07777) != 0) throw systemFailure("cannot bring back " + path);
}

}  // namespace

FaultyFileSystem::FaultyFileSystem(std::shared_ptr<const FileSystem> target)
    : FileSystemWrapper(std::move(target)) {}

FaultyFileSystem::~FaultyFileSystem() = default;

void FaultyFileSystem::arm(Call call, std::size_t n, Fault fault) {
  disarm();
  std::lock_guard lock(mutex_);
  armedAt_.emplace(call, n);
  fault_ = fault;
}

void FaultyFileSystem::disarm() {
  std::lock_guard lock(mutex_);
  for (auto& count : counts_) count = 0;
  crashed_ = fired_ = diskFull_ = false;
  written_.clear();
  trace_.clear();
  folderLog_.clear();
  folderSynced_.clear();
  sequence_ = anyFolderSynced_ = 0;
  armedAt_.reset();
}

std::size_t FaultyFileSystem::calls(Call call) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<int>(call)];
}

bool FaultyFileSystem::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

std::vector<FaultyFileSystem::Traced> FaultyFileSystem::trace() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

template <typename Describe>
bool FaultyFileSystem::fails(Call kind, const Describe& path, std::error_code& error) const {
  return count(kind, path, error) == Outcome::fail;
}

template <typename Describe>
FaultyFileSystem::Outcome FaultyFileSystem::count(Call kind, const Describe& path,
                                                  std::error_code& error) const {
  std::lock_guard lock(mutex_);
  if (crashed_) {
    error = code(std::errc::io_error);
    return Outcome::fail;
  }
  ++counts_[static_cast<int>(Call::any)];
  if (kind != Call::any) ++counts_[static_cast<int>(kind)];
  if (!armedAt_) trace_.push_back({kind, path()});
  if (kind == Call::write && diskFull_) {
    error = code(std::errc::no_space_on_device);
    return Outcome::fail;
  }
  if (!armedAt_) return Outcome::proceed;
  const auto [call, n] = *armedAt_;
  if (call != Call::any && call != kind) return Outcome::proceed;
  if (fired_) {
    if (fault_ != Fault::failing) return Outcome::proceed;
    error = code(std::errc::io_error);
    return Outcome::fail;
  }
  if (counts_[static_cast<int>(call)] != n) return Outcome::proceed;
  // A short write is a fault of writes only: any other call at that point goes on untouched and
  // the fault does not count as fired.
  if (fault_ == Fault::shortWrite && kind != Call::write) return Outcome::proceed;
  fired_ = true;
  switch (fault_) {
    case Fault::noSpace:
      error = code(std::errc::no_space_on_device);
      return Outcome::fail;
    case Fault::ioError:
    case Fault::failing:
      error = code(std::errc::io_error);
      return Outcome::fail;
    case Fault::crash:
      crashed_ = true;
      error = code(std::errc::io_error);
      return Outcome::fail;
    case Fault::shortWrite:
      diskFull_ = true;  // from now on
      return Outcome::shortWrite;
  }
  return Outcome::proceed;
}

std::optional<FaultyFileSystem::FileID> FaultyFileSystem::idOf(const FileDescriptor& file) const {
  std::error_code error;
  const auto status = target().status(file, error);
  if (!status) return std::nullopt;
  return FileID{status->device, status->inode};
}

std::optional<FaultyFileSystem::Entry> FaultyFileSystem::entryAt(const FileDescriptor& folder,
                                                                 const std::string& name) const {
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  Entry entry{S_ISDIR(info.st_mode), "", info.st_mode, info.st_uid, info.st_gid};
  if (entry.directory) return entry;
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = written_.find({info.st_dev, info.st_ino}); found != written_.end()) {
      entry.bytes = found->second.synced;
      return entry;
    }
  }
  FileDescriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) throw systemFailure("cannot keep " + pathIn(folder, name));
  char buffer[8192];
  for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0) throw systemFailure("cannot keep " + pathIn(folder, name));
    entry.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return entry;
}

void FaultyFileSystem::logOperation(const FileDescriptor& folder, FolderOperation operation) const {
  const auto id = idOf(folder);
  if (!id) return;
  operation.folderID = *id;
  operation.folder = pathOf(folder);
  std::lock_guard lock(mutex_);
  operation.sequence = ++sequence_;
  folderLog_.push_back(std::move(operation));
}

void FaultyFileSystem::logMade(
    const std::vector<std::string>& made,
    const std::function<fs::Walk(const std::string&)>& openParent) const {
  for (const std::string& path : made) {
    const fs::Walk parent = openParent(fs::splitPath(path).directory);
    if (!parent) continue;
    logOperation(parent.directory, {FolderOperation::Kind::madeDirectory,
                                    {},
                                    {},
                                    fs::splitPath(path).name,
                                    {},
                                    std::nullopt,
                                    0});
  }
}

fs::Walk FaultyFileSystem::walk(const std::string& path, fs::Links links,
                                const fs::MakeOptions* make) const {
  fs::Walk failed;
  if (fails(
          Call::walk, [&] { return path; }, failed.error)) {
    failed.stop = fs::Walk::Stop::unreachable;
    failed.at = path;
    return failed;
  }
  fs::Walk walked = FileSystemWrapper::walk(path, links, make);
  logMade(walked.created, [&](const std::string& parent) {
    return target().walk(parent, fs::Links::follow, nullptr);
  });
  return walked;
}

fs::Walk FaultyFileSystem::walkAt(const FileDescriptor& directory, const std::string& shownAs,
                                  const std::string& relative, fs::Links links,
                                  const fs::MakeOptions* make) const {
  fs::Walk failed;
  if (fails(
          Call::walk, [&] { return pathIn(directory, relative); }, failed.error)) {
    failed.stop = fs::Walk::Stop::unreachable;
    failed.at = shownAs;
    return failed;
  }
  fs::Walk walked = FileSystemWrapper::walkAt(directory, shownAs, relative, links, make);
  // The made directories are named as shownAs followed by the components below `directory`.
  logMade(walked.created, [&](const std::string& parent) {
    std::string below = parent.size() > shownAs.size() ? parent.substr(shownAs.size()) : "";
    while (below.starts_with('/')) below.erase(0, 1);
    return target().walkAt(directory, shownAs, below, fs::Links::never, nullptr);
  });
  return walked;
}

FileDescriptor FaultyFileSystem::openFile(const std::string& path, fs::Links links, fs::Wait wait,
                                          std::error_code& error) const {
  if (fails(
          Call::open, [&] { return path; }, error))
    return {};
  return FileSystemWrapper::openFile(path, links, wait, error);
}

FileDescriptor FaultyFileSystem::openFileAt(const FileDescriptor& directory,
                                            const std::string& name, std::error_code& error) const {
  if (fails(
          Call::open, [&] { return pathIn(directory, name); }, error))
    return {};
  return FileSystemWrapper::openFileAt(directory, name, error);
}

FileDescriptor FaultyFileSystem::openDirectoryAt(const FileDescriptor& directory,
                                                 const std::string& name,
                                                 std::error_code& error) const {
  if (fails(
          Call::open, [&] { return pathIn(directory, name); }, error))
    return {};
  return FileSystemWrapper::openDirectoryAt(directory, name, error);
}

FileDescriptor FaultyFileSystem::createFileAt(const FileDescriptor& directory,
                                              const std::string& name,
                                              std::optional<std::uint16_t> mode,
                                              std::error_code& error) const {
  if (fails(
          Call::create, [&] { return pathIn(directory, name); }, error))
    return {};
  FileDescriptor file = FileSystemWrapper::createFileAt(directory, name, mode, error);
  if (!file) return file;
  logOperation(directory, {FolderOperation::Kind::created, {}, {}, name, {}, std::nullopt, 0});
  if (const auto id = idOf(file)) {
    std::lock_guard lock(mutex_);
    written_[*id] = Written{FileDescriptor(::dup(file.get())), "", ""};
  }
  return file;
}

FileDescriptor FaultyFileSystem::openForWriting(const std::string& path, fs::Links links,
                                                std::error_code& error) const {
  if (fails(
          Call::create, [&] { return path; }, error))
    return {};
  return FileSystemWrapper::openForWriting(path, links, error);
}

FileDescriptor FaultyFileSystem::openForWritingAt(const FileDescriptor& directory,
                                                  const std::string& name,
                                                  std::error_code& error) const {
  if (fails(
          Call::open, [&] { return pathIn(directory, name); }, error))
    return {};
  return FileSystemWrapper::openForWritingAt(directory, name, error);
}

std::optional<fs::FileStatus> FaultyFileSystem::status(const std::string& path, fs::Links links,
                                                       std::error_code& error) const {
  if (fails(
          Call::status, [&] { return path; }, error))
    return std::nullopt;
  return FileSystemWrapper::status(path, links, error);
}

std::optional<fs::FileStatus> FaultyFileSystem::statusAt(const FileDescriptor& directory,
                                                         const std::string& name,
                                                         std::error_code& error) const {
  if (fails(
          Call::status, [&] { return pathIn(directory, name); }, error))
    return std::nullopt;
  return FileSystemWrapper::statusAt(directory, name, error);
}

std::optional<fs::FileStatus> FaultyFileSystem::status(const FileDescriptor& file,
                                                       std::error_code& error) const {
  if (fails(
          Call::status, [&] { return pathOf(file); }, error))
    return std::nullopt;
  return FileSystemWrapper::status(file, error);
}

std::optional<std::string> FaultyFileSystem::readLinkAt(const FileDescriptor& directory,
                                                        const std::string& name,
                                                        std::error_code& error) const {
  if (fails(
          Call::status, [&] { return pathIn(directory, name); }, error))
    return std::nullopt;
  return FileSystemWrapper::readLinkAt(directory, name, error);
}

std::optional<std::vector<std::string>> FaultyFileSystem::list(const std::string& path,
                                                               std::error_code& error) const {
  if (fails(
          Call::list, [&] { return path; }, error))
    return std::nullopt;
  return FileSystemWrapper::list(path, error);
}

std::optional<std::vector<std::string>> FaultyFileSystem::list(const FileDescriptor& directory,
                                                               std::error_code& error) const {
  if (fails(
          Call::list, [&] { return pathOf(directory); }, error))
    return std::nullopt;
  return FileSystemWrapper::list(directory, error);
}

bool FaultyFileSystem::read(const FileDescriptor& file, std::int64_t limit, std::int64_t size,
                            std::string& into, std::error_code& error) const {
  if (fails(
          Call::read, [&] { return pathOf(file); }, error))
    return false;
  return FileSystemWrapper::read(file, limit, size, into, error);
}

std::size_t FaultyFileSystem::write(const FileDescriptor& file, std::string_view data,
                                    std::error_code& error) const {
  const Outcome outcome = count(
      Call::write, [&] { return pathOf(file); }, error);
  if (outcome == Outcome::fail) return 0;
  const std::string_view part =
      outcome == Outcome::shortWrite && data.size() > 1 ? data.substr(0, data.size() / 2) : data;
  const std::size_t written = FileSystemWrapper::write(file, part, error);
  if (written > 0) {
    if (const auto id = idOf(file)) {
      std::lock_guard lock(mutex_);
      if (auto found = written_.find(*id); found != written_.end()) {
        found->second.content.append(part.substr(0, written));
      }
    }
  }
  return written;
}

bool FaultyFileSystem::changeMode(const FileDescriptor& file, std::uint16_t mode,
                                  std::error_code& error) const {
  if (fails(
          Call::changeMode, [&] { return pathOf(file); }, error))
    return false;
  return FileSystemWrapper::changeMode(file, mode, error);
}

bool FaultyFileSystem::changeOwner(const FileDescriptor& file, std::uint32_t owner,
                                   std::uint32_t group, std::error_code& error) const {
  if (fails(
          Call::changeOwner, [&] { return pathOf(file); }, error))
    return false;
  return FileSystemWrapper::changeOwner(file, owner, group, error);
}

bool FaultyFileSystem::sync(const FileDescriptor& file, std::error_code& error) const {
  if (fails(
          Call::sync, [&] { return pathOf(file); }, error))
    return false;
  std::error_code ignored;
  const auto status = target().status(file, ignored);
  if (status) {
    const FileID id{status->device, status->inode};
    std::lock_guard lock(mutex_);
    if (status->isDirectory()) {
      // Everything logged so far: this folder's own operations, and in order every earlier one.
      folderSynced_[id] = anyFolderSynced_ = sequence_;
    } else if (auto found = written_.find(id); found != written_.end()) {
      found->second.synced = found->second.content;
    }
  }
  error.clear();
  return true;
}

bool FaultyFileSystem::renameAt(const FileDescriptor& directory, const std::string& from,
                                const std::string& to, std::error_code& error) const {
  if (fails(
          Call::rename, [&] { return pathIn(directory, from) + " -> " + to; }, error)) {
    return false;
  }
  std::optional<Entry> replaced = entryAt(directory, to);
  if (!FileSystemWrapper::renameAt(directory, from, to, error)) return false;
  logOperation(directory,
               {FolderOperation::Kind::renamed, {}, {}, from, to, std::move(replaced), 0});
  return true;
}

bool FaultyFileSystem::remove(const std::string& path, std::error_code& error) const {
  if (fails(
          Call::remove, [&] { return path; }, error))
    return false;
  const fs::PathParts parts = fs::splitPath(path);
  const fs::Walk folder = target().walk(parts.directory, fs::Links::follow, nullptr);
  std::optional<Entry> taken = folder ? entryAt(folder.directory, parts.name) : std::nullopt;
  if (!FileSystemWrapper::remove(path, error)) return false;
  if (folder) {
    logOperation(folder.directory,
                 {FolderOperation::Kind::removed, {}, {}, parts.name, {}, std::move(taken), 0});
  }
  return true;
}

bool FaultyFileSystem::removeAt(const FileDescriptor& directory, const std::string& name,
                                bool emptyDirectory, std::error_code& error) const {
  if (fails(
          Call::remove, [&] { return pathIn(directory, name); }, error))
    return false;
  std::optional<Entry> taken = entryAt(directory, name);
  if (!FileSystemWrapper::removeAt(directory, name, emptyDirectory, error)) return false;
  logOperation(directory, {FolderOperation::Kind::removed, {}, {}, name, {}, std::move(taken), 0});
  return true;
}

void FaultyFileSystem::dropUnsyncedData() {
  std::lock_guard lock(mutex_);
  for (auto& [id, file] : written_) {
    if (file.content == file.synced) continue;
    if (::ftruncate(file.handle.get(), 0) != 0 ||
        ::pwrite(file.handle.get(), file.synced.data(), file.synced.size(), 0) !=
            static_cast<ssize_t>(file.synced.size())) {
      throw systemFailure("cannot drop unsynced data");
    }
    file.content = file.synced;
  }
}

void FaultyFileSystem::losePower(PowerLoss loss) {
  dropUnsyncedData();
  if (loss == PowerLoss::data) return;
  std::vector<FolderOperation> log;
  std::map<FileID, std::size_t> folderSynced;
  std::size_t anyFolderSynced = 0;
  {
    std::lock_guard lock(mutex_);
    log.swap(folderLog_);
    folderSynced = folderSynced_;
    anyFolderSynced = anyFolderSynced_;
  }
  for (auto operation = log.rbegin(); operation != log.rend(); ++operation) {
    std::size_t durableUpTo = anyFolderSynced;
    if (loss == PowerLoss::folders) {
      const auto synced = folderSynced.find(operation->folderID);
      durableUpTo = synced == folderSynced.end() ? 0 : synced->second;
    }
    if (operation->sequence > durableUpTo) undo(*operation);
  }
}

void FaultyFileSystem::undo(const FolderOperation& operation) const {
  namespace stdfs = std::filesystem;
  // A folder that is itself gone (its removal survived) takes its entries with it.
  std::error_code missing;
  if (!stdfs::is_directory(operation.folder, missing)) return;
  const std::string at = fs::joinPath(operation.folder, operation.name);
  const auto bringBack = [](const std::string& path, const Entry& entry) {
    if (entry.directory) {
      if (::mkdir(path.c_str(), entry.mode & 07777) != 0 && errno != EEXIST) {
        throw systemFailure("cannot bring back " + path);
      }
      if (::geteuid() == 0) (void)::chown(path.c_str(), entry.owner, entry.group);
      (void)::chmod(path.c_str(), entry.mode & 07777);
    } else {
      restoreFile(path, entry.bytes, entry.mode, entry.owner, entry.group);
    }
  };
  std::error_code error;
  switch (operation.kind) {
    case FolderOperation::Kind::created:
      if (::unlink(at.c_str()) != 0 && errno != ENOENT) throw systemFailure("cannot undo " + at);
      break;
    case FolderOperation::Kind::madeDirectory:
      stdfs::remove_all(at, error);
      if (error) throw std::system_error(error, "cannot undo " + at);
      break;
    case FolderOperation::Kind::renamed: {
      const std::string to = fs::joinPath(operation.folder, operation.to);
      if (::rename(to.c_str(), at.c_str()) != 0) throw systemFailure("cannot undo " + to);
      if (operation.taken) bringBack(to, *operation.taken);
      break;
    }
    case FolderOperation::Kind::removed:
      if (operation.taken) bringBack(at, *operation.taken);
      break;
  }
}

std::vector<std::string> temporaryFiles(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(".tavra-")) found.push_back(it->path());
  }
  return found;
}

}  // namespace tavra::test

namespace tavra::test {

std::ostream& operator<<(std::ostream& out, FaultyFileSystem::Call call) {
  static constexpr const char* names[FaultyFileSystem::callKinds] = {
      "any",   "walk",       "open",        "create", "status", "list",  "read",
      "write", "changeMode", "changeOwner", "sync",   "rename", "remove"};
  return out << names[static_cast<int>(call)];
}

std::ostream& operator<<(std::ostream& out, FaultyFileSystem::Fault fault) {
  switch (fault) {
    case FaultyFileSystem::Fault::noSpace:
      return out << "ENOSPC";
    case FaultyFileSystem::Fault::ioError:
      return out << "EIO";
    case FaultyFileSystem::Fault::shortWrite:
      return out << "a short write";
    case FaultyFileSystem::Fault::crash:
      return out << "a crash";
    case FaultyFileSystem::Fault::failing:
      return out << "EIO from then on";
  }
  return out << "?";
}

std::ostream& operator<<(std::ostream& out, FaultyFileSystem::PowerLoss loss) {
  switch (loss) {
    case FaultyFileSystem::PowerLoss::data:
      return out << "unsynced data lost";
    case FaultyFileSystem::PowerLoss::folders:
      return out << "unsynced data and each folder's unsynced operations lost";
    case FaultyFileSystem::PowerLoss::foldersInOrder:
      return out << "unsynced data and the operations after the last folder sync lost";
  }
  return out << "?";
}

}  // namespace tavra::test
