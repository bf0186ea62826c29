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
  fs::ReadResult read = files.readFile(path, options);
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
