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

// A folder given as a path: open once, listed and read relative to that descriptor, so that
// renaming something else into its place on the way changes nothing.
struct Folder {
  std::string path;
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
  fs::Walk walk = files.openDirectory(path, fs::Links::follow);
  std::error_code error = walk.error;
  std::optional<fs::FileStatus> status;
  if (walk) status = files.status(walk.directory, error);
  if (!status) throw fs::systemError(error, "cannot list " + path);
  return std::make_shared<const Folder>(Folder{
      .path = path, .descriptor = std::move(walk.directory), .trust = judgeFolder(*status, users)});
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
      found.push_back({.path = fs::joinPath(path, name),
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

// An entry of a folder someone else could have prepared: read in that folder without following
// a link, and only when it has no other name. A link there, or a second name of a file, could
// lead to anyone's file, root's own secrets included, whose bytes would then be shown.
std::string readUntrustedEntry(const FileSystem& files, const InputFile& file) {
  std::error_code error;
  const std::optional<fs::FileStatus> entry =
      files.statusAt(file.folder->descriptor, file.name, error);
  if (entry && entry->isSymlink()) {
    throw unreadable(file, "it is a symbolic link in a folder other users can write");
  }
  const fs::ReadResult read = files.readFileAt(file.folder->descriptor, file.name,
                                               {.maxBytes = Constants::maxInputFileBytes});
  if (read.error == std::errc::file_too_large) throw unreadable(file, tooLargeText());
  if (!read) throw TavraError::io("cannot read " + file.path);
  if (read.status.links > 1) {
    throw unreadable(file, "it has " + std::to_string(read.status.links) +
                               " links in a folder other users can write");
  }
  return read.bytes;
}

// The bytes of one fragment file; a file that cannot be read is an error of that file alone.
std::string readFragmentFile(const FileSystem& files, const InputFile& file) {
  // In a shared sticky folder (/tmp) too: an entry owned by root there may still be a second
  // name that another user gave to root's file.
  if (file.folder && file.folder->trust != FolderTrust::trusted) {
    return readUntrustedEntry(files, file);
  }
  try {
    return readInputFile(files, file.path, file.source);
  } catch (const InputFileError& error) {
    if (error.reason() == InputFileError::Reason::tooLarge) throw TavraError::io(error.what());
    throw TavraError::io("cannot read " + file.path);
  }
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
