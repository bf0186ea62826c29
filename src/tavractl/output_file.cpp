#include "output_file.h"

#include <sys/stat.h>

#include <deque>
#include <stdexcept>
#include <vector>

#include "tavra/path_policy.h"
#include "tavra/platform/host_path.h"

namespace tavra::ctl {
namespace {

constexpr std::uint16_t outputMode = 0644;

std::system_error cannotWrite(const std::string& path, const std::error_code& error) {
  return fs::systemError(error, "cannot write " + path);
}

std::runtime_error refused(const std::string& path, const std::string& reason) {
  return std::runtime_error("cannot write " + path + ": " + reason);
}

// The folder of an output file, open, and what is at the file's name in it.
struct Place {
  fs::FileDescriptor folder;
  std::string name;
  std::optional<fs::FileStatus> existing;
};

// The folder `directory` of the output `path`, opened from the root (or, for a relative one,
// the working directory) one component at a time, never letting the system follow a link: a
// link on the way is followed by hand where the folder rule trusts it in the folder that holds
// it, and a link as the folder's own last component is refused. Anywhere else another user would
// choose where the file goes.
fs::FileDescriptor openFolder(const FileSystem& files, const std::string& path,
                              const std::string& directory, const TrustedUsers& users) {
  constexpr int maxLinks = 32;
  // A relative path starts where the tool was started, as the administrator gave it.
  const bool absolute = directory.starts_with("/");
  const std::vector<std::string> given =
      fs::pathComponents(absolute ? hostPath(PathPolicy::canonical(directory)) : directory);
  std::deque<std::string> pending(given.begin(), given.end());
  const auto open = [&](const std::string& start) {
    fs::Walk top = files.openDirectory(start, fs::Links::never);
    if (!top) throw cannotWrite(path, top.error);
    return std::move(top.directory);
  };
  const auto root = [&] { return open("/"); };
  fs::FileDescriptor current = absolute ? root() : open(".");
  std::string at = absolute ? "" : ".";
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    std::error_code error;
    fs::FileDescriptor next = files.openDirectoryAt(current, name, error);
    if (next) {
      current = std::move(next);
      at = fs::joinPath(at.empty() ? "/" : at, name);
      continue;
    }
    std::error_code lookError;
    const std::optional<fs::FileStatus> entry = files.statusAt(current, name, lookError);
    if (!entry || !entry->isSymlink()) throw cannotWrite(path, error);
    const std::string shown = fs::joinPath(at.empty() ? "/" : at, name);
    if (pending.empty()) throw refused(path, "its folder " + directory + " is a symbolic link");
    const std::optional<fs::FileStatus> holder = files.status(current, lookError);
    if (!holder || !trustsNext(judgeFolder(*holder, users), *entry, users)) {
      throw refused(path, "the symbolic link " + shown +
                              " on its way lies in a folder other users can write");
    }
    const std::optional<std::string> target = files.readLinkAt(current, name, lookError);
    if (++links > maxLinks || !target || target->empty()) {
      throw cannotWrite(path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    if (target->front() == '/') {
      current = root();
      at.clear();
    }
    const std::vector<std::string> more = fs::pathComponents(*target);
    pending.insert(pending.begin(), more.begin(), more.end());
  }
  return current;
}

Place placeOf(const FileSystem& files, const std::string& path, const TrustedUsers& users) {
  fs::PathParts parts = fs::splitPath(path);
  fs::FileDescriptor folder = openFolder(files, path, parts.directory, users);
  std::error_code error;
  std::optional<fs::FileStatus> existing = files.statusAt(folder, parts.name, error);
  if (!existing && error != std::errc::no_such_file_or_directory) throw cannotWrite(path, error);
  if (existing) {
    if (existing->isSymlink()) throw refused(path, "it is a symbolic link");
    if (existing->isDirectory()) {
      throw cannotWrite(path, std::make_error_code(std::errc::is_a_directory));
    }
    if (existing->links > 1) {
      throw refused(path, "it has " + std::to_string(existing->links) + " links");
    }
  }
  return {std::move(folder), std::move(parts.name), existing};
}

void replace(const FileSystem& files, const Place& place, const std::string& path,
             std::string_view bytes) {
  files.writeAtomicallyAt(place.folder, path, bytes, {.mode = outputMode});
}

// What kind of file other than a regular one `status` tells, for a refusal.
std::string kindOf(const fs::FileStatus& status) {
  if (S_ISFIFO(status.mode)) return "a FIFO";
  if (S_ISSOCK(status.mode)) return "a socket";
  if (S_ISCHR(status.mode)) return "a character device";
  if (S_ISBLK(status.mode)) return "a block device";
  return "of another kind";
}

}  // namespace

void writeOutputFile(const FileSystem& files, const std::string& path, std::string_view bytes,
                     const TrustedUsers& users) {
  const Place place = placeOf(files, path, users);
  // A pipe, socket or device is never opened: whoever holds its other end, another user's reader
  // of a FIFO in /tmp above all, would get the profile and could answer the next read of the path.
  // What stands there after this look is replaced by the rename, never written through.
  if (place.existing && !place.existing->isRegular()) {
    throw refused(path, "it is " + kindOf(*place.existing) + ", not a regular file");
  }
  replace(files, place, path, bytes);
}

void replaceOutputFile(const FileSystem& files, const std::string& path, std::string_view bytes,
                       const TrustedUsers& users) {
  replace(files, placeOf(files, path, users), path, bytes);
}

}  // namespace tavra::ctl
