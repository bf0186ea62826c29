#include "input_file.h"

#include <sys/stat.h>

#include "errors.h"
#include "tavra/constants.h"
#include "tavra/platform/trusted_folder.h"

namespace tavra::ctl {
namespace {

// Whether `path` leads to a FIFO that has a name in a file system and was made by a user the
// folder rule does not trust: whoever made it decides when, or whether, a read of it ends. The
// tool's own pipes (standard input, a process substitution) have no such name and pass.
bool isAnotherUsersFIFO(const FileSystem& files, const std::string& path) {
  std::error_code error;
  const std::optional<fs::FileStatus> status = files.status(path, fs::Links::follow, error);
  if (!status || !S_ISFIFO(status->mode)) return false;
  const std::optional<std::string> named = files.realPath(path);
  if (!named) return false;
  const std::optional<fs::FileStatus> fifo = files.status(*named, fs::Links::notFinal, error);
  return fifo && S_ISFIFO(fifo->mode) && !runningUsers().trusts(fifo->owner);
}

// The file at `path` that the tool came to by itself (an entry of a folder given to it, the
// signature beside a catalog), always read in the folder opened and looked at, never by its path
// again: a link on the way to that folder could be swapped between the look and the read. In a
// folder that root or the running user alone could have prepared a link is followed as its maker
// meant, and the folder it leads to is looked at in turn. Anywhere else (a shared sticky folder
// such as /tmp included, where a root-owned entry may still be a second name another user gave to
// root's file) it is never read through a link and only with one name, and the file read must be
// the one looked at: a link or a second name there could lead to any file root can read.
fs::ReadResult readFound(const FileSystem& files, const std::string& path,
                         const fs::ReadOptions& options, int linksLeft = 32) {
  const fs::PathParts parts = fs::splitPath(path);
  const fs::Walk folder = files.openDirectory(parts.directory, fs::Links::follow);
  std::error_code error;
  const std::optional<fs::FileStatus> holder =
      folder ? files.status(folder.directory, error) : std::nullopt;
  // A folder that cannot be opened or looked at gives nothing to read. Its path is not tried
  // again: what stands there by then may be another user's.
  if (!holder) {
    fs::ReadResult failed;
    failed.failure = folder.stop == fs::Walk::Stop::missing ? fs::ReadResult::Failure::absent
                                                            : fs::ReadResult::Failure::unreadable;
    failed.error = folder ? error : folder.error;
    return failed;
  }
  const auto refused = [&](const std::string& reason) {
    return InputFileError(InputFileError::Reason::unreadable,
                          "cannot read " + path + ": " + reason);
  };
  if (judgeFolder(*holder, runningUsers()) == FolderTrust::trusted) {
    const std::optional<fs::FileStatus> entry = files.statusAt(folder.directory, parts.name, error);
    if (!entry || !entry->isSymlink()) {
      return files.readFileAt(folder.directory, parts.name, options);
    }
    const std::optional<std::string> target = files.readLinkAt(folder.directory, parts.name, error);
    if (!target || target->empty()) {
      throw refused(error ? error.message() : "it is an empty symbolic link");
    }
    if (linksLeft == 0) {
      throw refused(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
    }
    return readFound(files,
                     target->front() == '/' ? *target : fs::joinPath(parts.directory, *target),
                     options, linksLeft - 1);
  }
  const auto secondNames = [&](const fs::FileStatus& status) {
    return refused("it has " + std::to_string(status.links) +
                   " links in a folder other users can write");
  };
  const std::optional<fs::FileStatus> entry = files.statusAt(folder.directory, parts.name, error);
  if (entry && entry->isSymlink()) {
    throw refused("it is a symbolic link in a folder other users can write");
  }
  if (entry && entry->links > 1) throw secondNames(*entry);
  fs::ReadResult read = files.readFileAt(folder.directory, parts.name, options);
  if (!read) return read;
  if (read.status.links > 1) throw secondNames(read.status);
  if (!entry || !read.status.sameFile(*entry)) {
    throw refused(std::make_error_code(std::errc::resource_unavailable_try_again).message());
  }
  return read;
}

}  // namespace

std::string tooLargeText() {
  return "larger than " + std::string(Constants::maxInputFileText);
}

std::string readInputFile(const FileSystem& files, const std::string& path, InputSource source) {
  using Reason = InputFileError::Reason;
  if (source == InputSource::named && isAnotherUsersFIFO(files, path)) {
    throw InputFileError(Reason::unreadable, "cannot read " + path + ": it is another user's FIFO");
  }
  const fs::ReadOptions options{.maxBytes = Constants::maxInputFileBytes,
                                .anyKind = source == InputSource::named};
  fs::ReadResult read = source == InputSource::found ? readFound(files, path, options)
                                                     : files.readFile(path, options);
  if (read) return std::move(read.bytes);
  if (read.error == std::errc::file_too_large) {
    throw InputFileError(Reason::tooLarge, "cannot read " + path + ": " + tooLargeText());
  }
  if (read.failure == fs::ReadResult::Failure::notRegular &&
      read.error != std::errc::is_a_directory) {
    throw InputFileError(Reason::unreadable, "cannot read " + path + ": not a regular file");
  }
  throw InputFileError(Reason::unreadable,
                       fs::systemError(read.error, "cannot read " + path).what());
}

std::string readInputFileOrRefuse(const FileSystem& files, const std::string& path,
                                  const std::string& unreadableMessage, InputSource source) {
  try {
    return readInputFile(files, path, source);
  } catch (const InputFileError& error) {
    if (error.reason() == InputFileError::Reason::tooLarge) throw ValidationError(error.what());
    throw ValidationError(unreadableMessage);
  }
}

}  // namespace tavra::ctl
