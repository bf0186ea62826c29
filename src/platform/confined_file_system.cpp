// ConfinedFileSystem: every path walked from the one folder it holds open, no link followed.
#include "tavra/platform/confined_file_system.h"

#include <stdexcept>

#include "tavra/platform/host_path.h"

namespace tavra {

namespace fs {

namespace {

// Error category for paths that locate refuses; its codes compare equal to
// std::errc::permission_denied through default_error_condition, while message gives the
// confinement text.
class ConfinementCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tavra.confined"; }
  std::string message(int /*value*/) const override { return "outside the confined folder"; }
  std::error_condition default_error_condition(int /*value*/) const noexcept override {
    return std::make_error_condition(std::errc::permission_denied);
  }
};

}  // namespace

std::error_code outsideConfinement() {
  // Every returned code shares this one category object, because std::error_code compares
  // categories by address.
  static const ConfinementCategory category;
  return {1, category};
}

}  // namespace fs

namespace {

using fs::FileDescriptor;

// Modes used when none is given: 0755 for directories made during a walk, 0644 for files made by
// createFileAt.
constexpr std::uint16_t directoryMode = 0755;
constexpr std::uint16_t fileMode = 0644;

// The options of a make below the folder: a directory made without a mode asked for gets 0755.
fs::MakeOptions withModes(const fs::MakeOptions& make) {
  fs::MakeOptions options = make;
  if (!options.mode) options.mode = directoryMode;
  // Links are forced to never whatever the caller's options held, so a make cannot pass through a
  // link.
  options.links = fs::Links::never;
  return options;
}

// Result of a walk refused before anything is looked up: it stops as unreachable at the path as
// given, with the confinement error.
fs::Walk outside(const std::string& path) {
  fs::Walk walk;
  walk.stop = fs::Walk::Stop::unreachable;
  walk.at = path;
  walk.error = fs::outsideConfinement();
  return walk;
}

// Joins the first count components with '/', so a count one short names the parent: [a, b, c] with
// 2 gives "a/b", and a count of 0 gives an empty string.
std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

}  // namespace

ConfinedFileSystem::ConfinedFileSystem(std::shared_ptr<const FileSystem> files,
                                       FileDescriptor folder,
                                       const std::vector<std::string>& spellings)
    : files_(std::move(files)), folder_(std::move(folder)) {
  // Only absolute spellings are kept and relative ones are dropped; the constructor throws when
  // none remain, when files is null or when folder tests false.
  for (const std::string& spelling : spellings) {
    if (spelling.starts_with("/")) spellings_.push_back(spelling);
  }
  if (!files_ || !folder_ || spellings_.empty()) {
    throw std::invalid_argument(
        "ConfinedFileSystem needs a file system, an open folder and a path");
  }
}

// Splits an absolute path into the first spelling it starts with, compared component by component,
// and what lies below it. With spellings {"/srv/data"}, "/srv/data/a/b" gives folder "/srv/data"
// and below [a, b]; "/srv/database" matches nothing, because components must be equal, not
// prefixes.
std::optional<ConfinedFileSystem::Place> ConfinedFileSystem::locate(const std::string& path) const {
  if (!path.starts_with("/")) return std::nullopt;
  const std::vector<std::string> components = fs::pathComponents(path);
  // Spellings are tried in constructor order and the first match wins: with "/srv" listed before
  // "/srv/data", "/srv/data/x" gives below [data, x].
  for (const std::string& spelling : spellings_) {
    const std::vector<std::string> folder = fs::pathComponents(spelling);
    if (folder.size() > components.size() ||
        !std::equal(folder.begin(), folder.end(), components.begin())) {
      continue;
    }
    // The folder text is rebuilt from components, so a spelling "/srv//data/" shows as
    // "/srv/data"; below is empty when the path names the folder itself.
    Place place{"/" + joined(folder, folder.size()),
                {components.begin() + std::ptrdiff_t(folder.size()), components.end()}};
    for (const std::string& component : place.below) {
      // A dot or dot-dot anywhere below refuses the whole path, so no component can climb out of
      // the folder.
      if (component == "." || component == "..") return std::nullopt;
    }
    return place;
  }
  return std::nullopt;
}

// Walks to the directory holding the last component: below [a, b] walks "a", and below [a] walks
// the empty path, which is the folder itself. Callers must handle an empty below before calling
// this, since size() - 1 needs at least one component.
fs::Walk ConfinedFileSystem::parentOf(const Place& place) const {
  return files_->walkAt(folder_, place.folder, joined(place.below, place.below.size() - 1),
                        fs::Links::never, nullptr);
}

// The links argument is ignored: every walk from the folder uses Links::never, and a make gets the
// forced options of withModes.
fs::Walk ConfinedFileSystem::walk(const std::string& path, fs::Links /*links*/,
                                  const fs::MakeOptions* make) const {
  const std::optional<Place> place = locate(path);
  if (!place) return outside(path);
  const std::string relative = joined(place->below, place->below.size());
  if (make == nullptr)
    return files_->walkAt(folder_, place->folder, relative, fs::Links::never, nullptr);
  const fs::MakeOptions options = withModes(*make);
  return files_->walkAt(folder_, place->folder, relative, fs::Links::never, &options);
}

// Follows the same rules as walk, but starts from a descriptor the caller already holds; shownAs
// is passed through unchanged.
fs::Walk ConfinedFileSystem::walkAt(const FileDescriptor& directory, const std::string& shownAs,
                                    const std::string& relative, fs::Links /*links*/,
                                    const fs::MakeOptions* make) const {
  if (make == nullptr)
    return files_->walkAt(directory, shownAs, relative, fs::Links::never, nullptr);
  const fs::MakeOptions options = withModes(*make);
  return files_->walkAt(directory, shownAs, relative, fs::Links::never, &options);
}

FileDescriptor ConfinedFileSystem::openFile(const std::string& path, fs::Links /*links*/,
                                            fs::Wait /*wait*/, std::error_code& error) const {
  // Only what a walk from the folder reaches, and never waiting: a FIFO below it is no input.
  const std::optional<Place> place = locate(path);
  if (!place) {
    error = fs::outsideConfinement();
    return {};
  }
  // The folder itself is opened through its own descriptor as "."; anything deeper is opened by
  // name from its parent, which is reached without following links.
  if (place->below.empty()) return files_->openFileAt(folder_, ".", error);
  const fs::Walk parent = parentOf(*place);
  if (!parent) {
    error = parent.error;
    return {};
  }
  return files_->openFileAt(parent.directory, place->below.back(), error);
}

// Descriptor-relative opens are forwarded unchanged to the underlying file system.
FileDescriptor ConfinedFileSystem::openFileAt(const FileDescriptor& directory,
                                              const std::string& name,
                                              std::error_code& error) const {
  return files_->openFileAt(directory, name, error);
}

FileDescriptor ConfinedFileSystem::openDirectoryAt(const FileDescriptor& directory,
                                                   const std::string& name,
                                                   std::error_code& error) const {
  return files_->openDirectoryAt(directory, name, error);
}

FileDescriptor ConfinedFileSystem::createFileAt(const FileDescriptor& directory,
                                                const std::string& name,
                                                std::optional<std::uint16_t> mode,
                                                std::error_code& error) const {
  // With no mode given, the file is made 0644 and then set to exactly 0644. If that change fails,
  // the new entry is removed, its removal error is discarded, and an empty descriptor is returned
  // with the change's error.
  FileDescriptor file = files_->createFileAt(directory, name, mode.value_or(fileMode), error);
  // The creation mode passed the process's mask; the default is given exactly.
  if (file && !mode && !files_->changeMode(file, fileMode, error)) {
    std::error_code ignored;
    files_->removeAt(directory, name, false, ignored);
    return {};
  }
  return file;
}

// Always fails with operation_not_supported, so FileSystem::writePlainly always throws when called
// through this class.
FileDescriptor ConfinedFileSystem::openForWriting(const std::string& /*path*/, fs::Links /*links*/,
                                                  std::error_code& error) const {
  error = std::make_error_code(std::errc::operation_not_supported);
  return {};
}

FileDescriptor ConfinedFileSystem::openForWritingAt(const FileDescriptor& /*directory*/,
                                                    const std::string& /*name*/,
                                                    std::error_code& error) const {
  // In place is never: a hard link there may be another name of a file outside the folder.
  error = std::make_error_code(std::errc::operation_not_supported);
  return {};
}

std::optional<fs::FileStatus> ConfinedFileSystem::status(const std::string& path, fs::Links links,
                                                         std::error_code& error) const {
  const std::optional<Place> place = locate(path);
  if (!place) {
    error = fs::outsideConfinement();
    return std::nullopt;
  }
  // A path naming the folder gives the status of the held descriptor, whatever links asks for.
  if (place->below.empty()) return files_->status(folder_, error);
  const fs::Walk parent = parentOf(*place);
  if (!parent) {
    error = parent.error;
    return std::nullopt;
  }
  std::optional<fs::FileStatus> found =
      files_->statusAt(parent.directory, place->below.back(), error);
  // Example: a link "/srv/data/l" whose target is missing, asked with follow, returns no status
  // and no_such_file_or_directory. Any other failure of the check, such as permission denied,
  // keeps the link's own status.
  if (found && found->isSymlink() && links == fs::Links::follow) {
    // Asked to follow, a link that leads nowhere is nothing, as the system has it. Whether it
    // leads anywhere is asked of the file system underneath, a status and nothing more: a link
    // that leads somewhere is still seen as the link itself, never followed.
    std::string real = place->folder;
    // The host path is rebuilt from the matched spelling and the components below it.
    for (const std::string& component : place->below) real = fs::joinPath(real, component);
    std::error_code target;
    if (!files_->status(hostPath(real), fs::Links::follow, target) &&
        (target == std::errc::no_such_file_or_directory || target == std::errc::not_a_directory ||
         target == std::errc::too_many_symbolic_link_levels)) {
      error = target;
      return std::nullopt;
    }
  }
  return found;
}

std::optional<fs::FileStatus> ConfinedFileSystem::statusAt(const FileDescriptor& directory,
                                                           const std::string& name,
                                                           std::error_code& error) const {
  return files_->statusAt(directory, name, error);
}

std::optional<std::string> ConfinedFileSystem::readLinkAt(const FileDescriptor& directory,
                                                          const std::string& name,
                                                          std::error_code& error) const {
  return files_->readLinkAt(directory, name, error);
}

std::optional<fs::FileStatus> ConfinedFileSystem::status(const FileDescriptor& file,
                                                         std::error_code& error) const {
  return files_->status(file, error);
}

std::optional<std::vector<std::string>> ConfinedFileSystem::list(const std::string& path,
                                                                 std::error_code& error) const {
  // Listing goes through walk, so a path outside the folder fails with the confinement error and
  // links are never followed.
  const fs::Walk directory = walk(path, fs::Links::never, nullptr);
  if (!directory) {
    error = directory.error;
    return std::nullopt;
  }
  return files_->list(directory.directory, error);
}

std::optional<std::vector<std::string>> ConfinedFileSystem::list(const FileDescriptor& directory,
                                                                 std::error_code& error) const {
  return files_->list(directory, error);
}

// Reads, writes and descriptor changes also go straight to the underlying file system.
bool ConfinedFileSystem::read(const FileDescriptor& file, std::int64_t limit, std::int64_t size,
                              std::string& into, std::error_code& error) const {
  return files_->read(file, limit, size, into, error);
}

std::size_t ConfinedFileSystem::write(const FileDescriptor& file, std::string_view data,
                                      std::error_code& error) const {
  return files_->write(file, data, error);
}

bool ConfinedFileSystem::changeMode(const FileDescriptor& file, std::uint16_t mode,
                                    std::error_code& error) const {
  return files_->changeMode(file, mode, error);
}

bool ConfinedFileSystem::changeOwner(const FileDescriptor& file, std::uint32_t owner,
                                     std::uint32_t group, std::error_code& error) const {
  return files_->changeOwner(file, owner, group, error);
}

bool ConfinedFileSystem::sync(const FileDescriptor& file, std::error_code& error) const {
  return files_->sync(file, error);
}

bool ConfinedFileSystem::lock(const FileDescriptor& file, std::error_code& error) const {
  return files_->lock(file, error);
}

bool ConfinedFileSystem::renameAt(const FileDescriptor& directory, const std::string& from,
                                  const std::string& to, std::error_code& error) const {
  return files_->renameAt(directory, from, to, error);
}

bool ConfinedFileSystem::remove(const std::string& path, std::error_code& error) const {
  const std::optional<Place> place = locate(path);
  if (!place) {
    error = fs::outsideConfinement();
    return false;
  }
  // The folder itself cannot be removed through a path; is_a_directory is reported for it.
  if (place->below.empty()) {
    error = std::make_error_code(std::errc::is_a_directory);
    return false;
  }
  const fs::Walk parent = parentOf(*place);
  if (!parent) {
    error = parent.error;
    return false;
  }
  return files_->removeAt(parent.directory, place->below.back(), false, error);
}

bool ConfinedFileSystem::removeAt(const FileDescriptor& directory, const std::string& name,
                                  bool emptyDirectory, std::error_code& error) const {
  return files_->removeAt(directory, name, emptyDirectory, error);
}

std::optional<std::string> ConfinedFileSystem::realPath(const std::string& path) const {
  // No link below the folder is followed, so a place that is there, and is no link itself, is
  // its own real path.
  std::error_code error;
  // A status taken with never sees a link as a link, so a place that is a link, is missing or lies
  // outside gives no real path. A status that is found means locate succeeded, so place below
  // holds a value.
  const std::optional<fs::FileStatus> found = status(path, fs::Links::never, error);
  if (!found || found->isSymlink()) return std::nullopt;
  const std::optional<Place> place = locate(path);
  std::string real = place->folder;
  // For example, "/srv/data" with below [a, b] gives hostPath("/srv/data/a/b").
  for (const std::string& component : place->below) real = fs::joinPath(real, component);
  return hostPath(real);
}

// No working directory is reported, so callers get none from this file system.
std::optional<std::string> ConfinedFileSystem::workingDirectory() const {
  return std::nullopt;
}

}  // namespace tavra
