// FaultyFileSystem: a FileSystem over another one that fails on purpose, for tests that prove
// what the system leaves on disk when the disk fails (after leveldb's fault_injection_test).
//
// One fault is armed at a time: at the n-th call of a kind (counted from the arming), the call
// fails with ENOSPC or EIO, or a write writes only half of its bytes and every later write finds
// the disk full, or that call and every later one of its kind fail with EIO. A "crash" makes that
// call and every later one fail, as if the process had died there; losePower() (or
// dropUnsyncedData() alone) then does to the files what a power loss does.
//
// The power-loss model, kept small on purpose:
// - Data: each file created through this file system since the arming keeps only the bytes it
//   held at its last sync (none when never synced), wherever it now is. Files that existed
//   before the arming and were never written through it keep what they hold.
// - Folders: every operation on a folder's entries (a file created, a rename within it, an
//   unlink, a directory made or removed) is logged with the folder it changed. A sync of a
//   folder makes its own logged operations durable (a file's sync covers its bytes, not its name).
//   When power is lost, the operations that are not durable are undone, newest first: a created
//   file or directory disappears (with what is below it), a rename goes back (and the file it
//   replaced comes back), a removed file or empty directory comes back. In `folders`, each folder
//   keeps only what its own sync covered, so a rename may survive in one folder while an earlier
//   one in another is lost. In `foldersInOrder`, the milder journal-like model, operations reach
//   the disk in the order they were made: a sync of any folder makes every earlier operation
//   durable, so a prefix survives.
// - A file that comes back holds the bytes its last sync left (all of its bytes for a file that
//   existed before the arming), its mode and, where allowed, its owner; it is a new inode.
//
// Syncs are recorded, not passed on: the test's disk never loses power, so only this record of
// what was synced matters. Everything else is passed to the file system underneath. Safe to use
// from several threads at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tavra/platform/file_system.h"

namespace tavra::test {

// Passes every primitive to another FileSystem (leveldb's EnvWrapper).
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(std::shared_ptr<const FileSystem> target)
      : target_(std::move(target)) {}

  const FileSystem& target() const noexcept { return *target_; }

  fs::Walk walk(const std::string& path, fs::Links links,
                const fs::MakeOptions* make) const override;
  fs::Walk walkAt(const fs::FileDescriptor& directory, const std::string& shownAs,
                  const std::string& relative, fs::Links links,
                  const fs::MakeOptions* make) const override;
  fs::FileDescriptor openFile(const std::string& path, fs::Links links, fs::Wait wait,
                              std::error_code& error) const override;
  fs::FileDescriptor openFileAt(const fs::FileDescriptor& directory, const std::string& name,
                                std::error_code& error) const override;
  fs::FileDescriptor openDirectoryAt(const fs::FileDescriptor& directory, const std::string& name,
                                     std::error_code& error) const override;
  fs::FileDescriptor createFileAt(const fs::FileDescriptor& directory, const std::string& name,
                                  std::optional<std::uint16_t> mode,
                                  std::error_code& error) const override;
  fs::FileDescriptor openForWriting(const std::string& path, fs::Links links,
                                    std::error_code& error) const override;
  fs::FileDescriptor openForWritingAt(const fs::FileDescriptor& directory, const std::string& name,
                                      std::error_code& error) const override;
  std::optional<fs::FileStatus> status(const std::string& path, fs::Links links,
                                       std::error_code& error) const override;
  std::optional<fs::FileStatus> statusAt(const fs::FileDescriptor& directory,
                                         const std::string& name,
                                         std::error_code& error) const override;
  std::optional<fs::FileStatus> status(const fs::FileDescriptor& file,
                                       std::error_code& error) const override;
  std::optional<std::string> readLinkAt(const fs::FileDescriptor& directory,
                                        const std::string& name,
                                        std::error_code& error) const override;
  std::optional<std::vector<std::string>> list(const std::string& path,
                                               std::error_code& error) const override;
  std::optional<std::vector<std::string>> list(const fs::FileDescriptor& directory,
                                               std::error_code& error) const override;
  bool read(const fs::FileDescriptor& file, std::int64_t limit, std::int64_t size,
            std::string& into, std::error_code& error) const override;
  std::size_t write(const fs::FileDescriptor& file, std::string_view data,
                    std::error_code& error) const override;
  bool changeMode(const fs::FileDescriptor& file, std::uint16_t mode,
                  std::error_code& error) const override;
  bool changeOwner(const fs::FileDescriptor& file, std::uint32_t owner, std::uint32_t group,
                   std::error_code& error) const override;
  bool sync(const fs::FileDescriptor& file, std::error_code& error) const override;
  bool lock(const fs::FileDescriptor& file, std::error_code& error) const override;
  bool renameAt(const fs::FileDescriptor& directory, const std::string& from, const std::string& to,
                std::error_code& error) const override;
  bool remove(const std::string& path, std::error_code& error) const override;
  bool removeAt(const fs::FileDescriptor& directory, const std::string& name, bool emptyDirectory,
                std::error_code& error) const override;
  std::optional<std::string> realPath(const std::string& path) const override;
  std::optional<std::string> workingDirectory() const override;

 private:
  std::shared_ptr<const FileSystem> target_;
};

class FaultyFileSystem final : public FileSystemWrapper {
 public:
  // The kinds of calls that are counted; every call also counts as `any`.
  enum class Call {
    any,
    walk,  // opening a directory path (from the root or an open directory), or making one
    open,
    create,
    status,  // also reading a link's text
    list,
    read,
    write,
    changeMode,
    changeOwner,
    sync,
    rename,
    remove,
  };
  static constexpr int callKinds = 13;

  enum class Fault {
    noSpace,     // the call fails with ENOSPC
    ioError,     // the call fails with EIO
    shortWrite,  // a write writes half its bytes; the disk is full from then on (ENOSPC).
                 // Only a write gets it: another call at that point is left alone and the
                 // fault has not fired.
    crash,       // the call and every later one fail with EIO; see losePower()
    failing,     // the call and every later call of its kind fail with EIO: a disk gone bad
                 // for that one operation
  };

  // What a power loss after a crash takes away (see the model above).
  enum class PowerLoss {
    data,            // the unsynced bytes of files
    folders,         // those, and each folder's operations since its own last sync
    foldersInOrder,  // those, and the operations after the last sync of any folder
  };

  // One counted call: its kind and what it names (a path, "<folder>/<name>", "from -> to" for a
  // rename; a descriptor shown by the path it was opened at).
  struct Traced {
    Call kind = Call::any;
    std::string path;
  };

  explicit FaultyFileSystem(std::shared_ptr<const FileSystem> target);
  ~FaultyFileSystem() override;

  // Starts counting afresh; with `fault`, the `n`-th call (1-based) of kind `call` from now on
  // gets it. Forgets earlier faults, counts and crashes, and what was written before.
  void arm(Call call, std::size_t n, Fault fault);
  void disarm();
  // The calls of `call` since the last arming.
  std::size_t calls(Call call) const;
  // Whether the armed fault has happened.
  bool fired() const;

  // Every call counted since the last disarm(), in order (the n-th call of `any` is trace()[n-1]);
  // nothing is traced while a fault is armed.
  std::vector<Traced> trace() const;

  // Every file created through this file system since the last arming loses what was written
  // after its last sync (all of it when it was never synced), wherever it now is.
  void dropUnsyncedData();
  // dropUnsyncedData(), and with `folders` or `foldersInOrder` the folder operations that are not
  // durable undone. Call it after a crash, before the file system is used again. Throws
  // std::system_error when the tree cannot be brought back.
  void losePower(PowerLoss loss);

  // The primitives, with the faults.
  fs::Walk walk(const std::string& path, fs::Links links,
                const fs::MakeOptions* make) const override;
  fs::Walk walkAt(const fs::FileDescriptor& directory, const std::string& shownAs,
                  const std::string& relative, fs::Links links,
                  const fs::MakeOptions* make) const override;
  fs::FileDescriptor openFile(const std::string& path, fs::Links links, fs::Wait wait,
                              std::error_code& error) const override;
  fs::FileDescriptor openFileAt(const fs::FileDescriptor& directory, const std::string& name,
                                std::error_code& error) const override;
  fs::FileDescriptor openDirectoryAt(const fs::FileDescriptor& directory, const std::string& name,
                                     std::error_code& error) const override;
  fs::FileDescriptor createFileAt(const fs::FileDescriptor& directory, const std::string& name,
                                  std::optional<std::uint16_t> mode,
                                  std::error_code& error) const override;
  fs::FileDescriptor openForWriting(const std::string& path, fs::Links links,
                                    std::error_code& error) const override;
  fs::FileDescriptor openForWritingAt(const fs::FileDescriptor& directory, const std::string& name,
                                      std::error_code& error) const override;
  std::optional<fs::FileStatus> status(const std::string& path, fs::Links links,
                                       std::error_code& error) const override;
  std::optional<fs::FileStatus> statusAt(const fs::FileDescriptor& directory,
                                         const std::string& name,
                                         std::error_code& error) const override;
  std::optional<fs::FileStatus> status(const fs::FileDescriptor& file,
                                       std::error_code& error) const override;
  std::optional<std::string> readLinkAt(const fs::FileDescriptor& directory,
                                        const std::string& name,
                                        std::error_code& error) const override;
  std::optional<std::vector<std::string>> list(const std::string& path,
                                               std::error_code& error) const override;
  std::optional<std::vector<std::string>> list(const fs::FileDescriptor& directory,
                                               std::error_code& error) const override;
  bool read(const fs::FileDescriptor& file, std::int64_t limit, std::int64_t size,
            std::string& into, std::error_code& error) const override;
  std::size_t write(const fs::FileDescriptor& file, std::string_view data,
                    std::error_code& error) const override;
  bool changeMode(const fs::FileDescriptor& file, std::uint16_t mode,
                  std::error_code& error) const override;
  bool changeOwner(const fs::FileDescriptor& file, std::uint32_t owner, std::uint32_t group,
                   std::error_code& error) const override;
  bool sync(const fs::FileDescriptor& file, std::error_code& error) const override;
  bool renameAt(const fs::FileDescriptor& directory, const std::string& from, const std::string& to,
                std::error_code& error) const override;
  bool remove(const std::string& path, std::error_code& error) const override;
  bool removeAt(const fs::FileDescriptor& directory, const std::string& name, bool emptyDirectory,
                std::error_code& error) const override;

 private:
  // A file created through this file system: a descriptor of its own, so it can be cut back
  // wherever it was renamed to, what was written to it and what of that was synced.
  struct Written {
    fs::FileDescriptor handle;
    std::string content;
    std::string synced;
  };
  using FileID = std::pair<dev_t, ino_t>;

  // What stood at a name before an operation took it away, to bring it back.
  struct Entry {
    bool directory = false;
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
  };
  // One change of a folder's entries; `folder` is the folder's path on this machine when the
  // change was made.
  struct FolderOperation {
    enum class Kind { created, renamed, removed, madeDirectory };
    Kind kind = Kind::created;
    FileID folderID;
    std::string folder;
    std::string name;            // created, removed or made; for a rename the old name
    std::string to;              // a rename's new name
    std::optional<Entry> taken;  // what a rename replaced or a removal took
    std::size_t sequence = 0;
  };

  enum class Outcome { proceed, fail, shortWrite };
  // Counts a call of `kind` (naming `path`, built only when needed) and says what becomes of it
  // (`error` set when it fails).
  template <typename Describe>
  Outcome count(Call kind, const Describe& path, std::error_code& error) const;
  template <typename Describe>
  bool fails(Call kind, const Describe& path, std::error_code& error) const;
  std::optional<FileID> idOf(const fs::FileDescriptor& file) const;
  // What stands at `name` in `folder` now, as a power loss would bring it back; nothing when
  // nothing (or something other than a file or directory) is there.
  std::optional<Entry> entryAt(const fs::FileDescriptor& folder, const std::string& name) const;
  void logOperation(const fs::FileDescriptor& folder, FolderOperation operation) const;
  // Logs the directories a walk made; `openParent` opens the folder that holds one of them.
  void logMade(const std::vector<std::string>& made,
               const std::function<fs::Walk(const std::string&)>& openParent) const;
  void undo(const FolderOperation& operation) const;

  mutable std::mutex mutex_;
  mutable std::size_t counts_[callKinds] = {};
  mutable bool crashed_ = false;
  mutable bool fired_ = false;
  mutable bool diskFull_ = false;  // after a short write
  mutable std::map<FileID, Written> written_;
  mutable std::vector<Traced> trace_;
  mutable std::vector<FolderOperation> folderLog_;
  mutable std::size_t sequence_ = 0;
  mutable std::map<FileID, std::size_t> folderSynced_;  // each folder's last sync
  mutable std::size_t anyFolderSynced_ = 0;             // the last sync of any folder
  std::optional<std::pair<Call, std::size_t>> armedAt_;
  Fault fault_ = Fault::ioError;
};

// Every file below `root` whose name starts with ".tavra-" (the atomic write's temporary files).
std::vector<std::string> temporaryFiles(const std::string& root);

std::ostream& operator<<(std::ostream& out, FaultyFileSystem::Call call);
std::ostream& operator<<(std::ostream& out, FaultyFileSystem::Fault fault);
std::ostream& operator<<(std::ostream& out, FaultyFileSystem::PowerLoss loss);

}  // namespace tavra::test
