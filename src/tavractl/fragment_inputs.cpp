#include "fragment_inputs.h"

#include <algorithm>
#include <memory>

#include "errors.h"
#include "input_file.h"
#include "tavra/constants.h"
#include "tavra/error.h"
#include "tavra/platform/file_system.h"
#include "tavra/profile_builder.h"

namespace tavra::ctl {
namespace {

bool isFragmentFileName(const std::string& name) {
  return name.ends_with(".json") || name.ends_with(".plist") || name.ends_with(".mobileconfig");
}

// A folder given as a path: its links resolved once, then opened without following any, and
// listed and read relative to that descriptor, so that a link on the way changed afterwards
// (another user's in /tmp, say) leads nowhere new.
struct Folder {
  std::string real;  // the path with every link resolved, that the descriptor was opened at
  fs::FileDescriptor descriptor;
  FolderTrust trust = FolderTrust::trusted;
};

struct InputFile {
  std::string path;
  InputSource source;
  std::shared_ptr<const Folder> folder;  // for an entry found in a folder
  std::string name;                      // its name there
};

std::shared_ptr<const Folder> openFolder(const FileSystem& files, const std::string& path,
                                         const TrustedUsers& users) {
  std::optional<std::string> real = files.realPath(path);
  if (!real) real = path;
  fs::Walk walk = files.openDirectory(*real, fs::Links::never);
  std::error_code error = walk.error;
  std::optional<fs::FileStatus> status;
  if (walk) status = files.status(walk.directory, error);
  if (!status) throw fs::systemError(error, "cannot list " + path);
  return std::make_shared<const Folder>(Folder{.real = std::move(*real),
                                               .descriptor = std::move(walk.directory),
                                               .trust = judgeFolder(*status, users)});
}

// The files `paths` stand for, in reading order: a path given that is no folder is taken as it
// is, a folder gives its fragment files.
std::vector<InputFile> inputFiles(const FileSystem& files, const std::vector<std::string>& paths,
                                  const TrustedUsers& users) {
  std::vector<InputFile> found;
  for (const std::string& path : paths) {
    std::error_code error;
    const std::optional<fs::FileStatus> status =
        path.empty() ? std::nullopt : files.status(path, fs::Links::follow, error);
    if (!status) throw ValidationError(path + " not found");
    if (!status->isDirectory()) {
      found.push_back({.path = path, .source = InputSource::named});
      continue;
    }
    std::shared_ptr<const Folder> folder = openFolder(files, path, users);
    std::optional<std::vector<std::string>> names = files.list(folder->descriptor, error);
    if (!names) throw fs::systemError(error, "cannot list " + path);
    std::sort(names->begin(), names->end());
    for (std::string& name : *names) {
      if (!isFragmentFileName(name)) continue;
      std::string entryPath = fs::joinPath(path, name);
      found.push_back({.path = std::move(entryPath),
                       .source = InputSource::found,
                       .folder = folder,
                       .name = std::move(name)});
    }
  }
  return found;
}

TavraError unreadable(const InputFile& file, const std::string& reason) {
  return TavraError::io("cannot read " + file.path + ": " + reason);
}

TavraError unreadable(const InputFile& file, const fs::ReadResult& read) {
  if (read.error == std::errc::file_too_large) return unreadable(file, tooLargeText());
  return TavraError::io("cannot read " + file.path);
}

// A file given as a path: read whatever kind of file it is.
std::string readNamed(const FileSystem& files, const InputFile& file, const std::string& path) {
  try {
    return readInputFile(files, path, file.source);
  } catch (const InputFileError& error) {
    if (error.reason() == InputFileError::Reason::tooLarge) {
      throw unreadable(file, tooLargeText());
    }
    throw TavraError::io("cannot read " + file.path);
  }
}

// An entry of a folder: a regular file only, read in the opened folder. In a folder that root or
// the running user alone could have prepared, a link is followed as its maker meant. Anywhere
// else (a shared sticky folder such as /tmp included, where a root-owned entry may still be a
// second name another user gave to root's file) a link is never followed and a file with more
// than one name is refused: either could lead to any file root can read, whose bytes would then
// be shown.
std::string readEntry(const FileSystem& files, const InputFile& file) {
  const Folder& folder = *file.folder;
  const bool trusted = folder.trust == FolderTrust::trusted;
  std::error_code error;
  const std::optional<fs::FileStatus> entry = files.statusAt(folder.descriptor, file.name, error);
  if (entry && entry->isSymlink()) {
    if (!trusted) throw unreadable(file, "it is a symbolic link in a folder other users can write");
    const std::optional<std::string> target = files.readLinkAt(folder.descriptor, file.name, error);
    if (!target || target->empty()) throw TavraError::io("cannot read " + file.path);
    return readNamed(files, file,
                     target->front() == '/' ? *target : fs::joinPath(folder.real, *target));
  }
  const auto secondNames = [&](const fs::FileStatus& status) {
    return unreadable(file, "it has " + std::to_string(status.links) +
                                " links in a folder other users can write");
  };
  if (!trusted && entry && entry->links > 1) throw secondNames(*entry);
  fs::ReadResult read =
      files.readFileAt(folder.descriptor, file.name, {.maxBytes = Constants::maxInputFileBytes});
  if (!read) throw unreadable(file, read);
  if (!trusted) {
    // The file read must be the one looked at, with one name both times: a second name given
    // after the look and taken away again before the read would otherwise go unseen.
    if (read.status.links > 1) throw secondNames(read.status);
    if (!entry || !read.status.sameFile(*entry)) throw TavraError::io("cannot read " + file.path);
  }
  return std::move(read.bytes);
}

// The bytes of one fragment file; a file that cannot be read is an error of that file alone.
std::string readFragmentFile(const FileSystem& files, const InputFile& file) {
  return file.folder ? readEntry(files, file) : readNamed(files, file, file.path);
}

}  // namespace

void FragmentInputs::setup(CommandTree& tree, CLI::App& command) {
  tree.addArguments(command, "paths", paths,
                    "Fragment files (.json, .plist, .mobileconfig) or directories containing them.",
                    Completion::file);
}

std::vector<std::string> FragmentInputs::expand(const FileSystem& files,
                                                const TrustedUsers& users) const {
  std::vector<std::string> found;
  for (InputFile& file : inputFiles(files, paths, users)) found.push_back(std::move(file.path));
  return found;
}

FragmentInputs::Loaded FragmentInputs::load(const FileSystem& files,
                                            const TrustedUsers& users) const {
  Loaded loaded;
  for (const InputFile& file : inputFiles(files, paths, users)) {
    try {
      const std::string bytes = readFragmentFile(files, file);
      for (const auto& payload : ProfileBuilder::fragmentPayloads(bytes, file.path)) {
        if (auto fragment = PolicyFragment::parse(payload.domain, payload.value)) {
          loaded.fragments.push_back(std::move(*fragment));
        }
      }
    } catch (const std::exception& error) {
      loaded.errors.push_back(file.path + ": " + describe(error));
    }
  }
  return loaded;
}

}  // namespace tavra::ctl
