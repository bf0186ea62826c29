#include "http_module_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>
#include <vector>

#include "posix_file.h"
#include "tavra/platform/digest.h"
#include "tavra/platform/http.h"
#include "tavra/platform/trusted_folder.h"

namespace tavra::http {
namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string ownerAndMode(const fs::FileStatus& status) {
  return "owner " + std::to_string(status.owner) + ", mode " + octal(status.mode);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw TransportError("not loading the HTTP module " + path + ": " + why);
}

[[noreturn]] void cannotLoad(const std::string& path, const std::string& why) {
  throw TransportError("cannot load the HTTP module " + path + ": " + why);
}

// The path's components; empty and "." components are dropped, ".." is refused (every folder on
// the way is judged where it is, never reached again from below).
std::vector<std::string> componentsOf(const std::string& path) {
  if (!path.starts_with('/')) refuse(path, "its path is not absolute");
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") refuse(path, "its path goes up a folder (..)");
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) cannotLoad(path, "not a file");
  return parts;
}

bool isMissing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Why the entry `name` of the folder open at `folder` could not be opened: a link there is
// refused; a missing entry or one that is no folder where a folder was needed gives none.
void explainFailedOpen(int folder, const std::string& name, const std::string& shown,
                       const std::string& path, const std::error_code& error) {
  std::error_code statError;
  const auto status = fs::statAt(folder, name, /*followLinks=*/false, statError);
  if (status && status->isSymlink()) refuse(path, shown + " is a symbolic link");
  if (isMissing(error)) return;
  cannotLoad(path, shown + ": " + error.message());
}

// The module's file, opened, and its size as its status gave it.
struct OpenedModule {
  fs::FileDescriptor file;
  std::int64_t size = 0;
};

// One walk from "/" to the module; throws at the first thing refused.
class Walk {
 public:
  explicit Walk(const std::string& path) : path_(path), users_(runningUsers()) {}

  std::optional<OpenedModule> openModule() {
    const std::vector<std::string> parts = componentsOf(path_);
    std::error_code error;
    fs::FileDescriptor folder = fs::openAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY, 0, error);
    if (!folder) cannotLoad(path_, "/: " + error.message());
    FolderTrust trust = judge(folder, "/");
    std::string shown;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      shown += "/" + parts[i];
      fs::FileDescriptor next =
          fs::openAt(folder.get(), parts[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, error);
      if (!next) {
        explainFailedOpen(folder.get(), parts[i], shown, path_, error);
        return std::nullopt;
      }
      trust = judge(next, shown);
      folder = std::move(next);
    }
    return openFile(folder, trust, parts.back(), shown + "/" + parts.back());
  }

 private:
  fs::FileStatus statusOf(const fs::FileDescriptor& fd, const std::string& shown) const {
    std::error_code error;
    const auto status = fs::stat(fd.get(), error);
    if (!status) cannotLoad(path_, shown + ": " + error.message());
    return *status;
  }

  // The folder rule on the folder open at `fd`. Every folder above it was judged trusted or
  // sticky shared, so a folder that is root's or the running user's is also an entry the folder
  // holding it trusts.
  FolderTrust judge(const fs::FileDescriptor& fd, const std::string& shown) const {
    const fs::FileStatus status = statusOf(fd, shown);
    const FolderTrust trust = judgeFolder(status, users_);
    if (trust == FolderTrust::foreignOwner || trust == FolderTrust::writableByOthers) {
      refuse(path_,
             "other users may change the folder " + shown + " (" + ownerAndMode(status) + ")");
    }
    return trust;
  }

  std::optional<OpenedModule> openFile(const fs::FileDescriptor& folder, FolderTrust trust,
                                       const std::string& name, const std::string& shown) {
    // Looked at before it is opened, so that a FIFO or a device is never opened at all.
    std::error_code error;
    const auto entry = fs::statAt(folder.get(), name, /*followLinks=*/false, error);
    if (!entry) {
      if (isMissing(error)) return std::nullopt;
      cannotLoad(path_, error.message());
    }
    if (entry->isSymlink()) refuse(path_, "it is a symbolic link");
    if (!entry->isRegular()) cannotLoad(path_, "not a file");
    fs::FileDescriptor file =
        fs::openAt(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, error);
    if (!file) {
      explainFailedOpen(folder.get(), name, shown, path_, error);
      return std::nullopt;
    }
    const fs::FileStatus status = statusOf(file, shown);
    if (!status.isRegular()) cannotLoad(path_, "not a file");
    // Code that runs in this process must be no easier to change than the program.
    if (!users_.trusts(status.owner) || (status.mode & (S_IWGRP | S_IWOTH)) != 0 ||
        !trustsNext(trust, status, users_)) {
      refuse(path_, "other users may change it (" + ownerAndMode(status) + ")");
    }
    if (status.size > maxModuleBytes) {
      refuse(path_, "it is larger than " + std::to_string(maxModuleBytes) + " bytes");
    }
    return OpenedModule{.file = std::move(file), .size = status.size};
  }

  const std::string& path_;
  const TrustedUsers users_;
};

// A sealed memory file holding `bytes`: it can be neither written, nor shrunk, nor grown again.
fs::FileDescriptor sealedCopy(const std::string& path, const std::string& bytes) {
  fs::FileDescriptor memory(::memfd_create("tavra-http.so", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  std::error_code error;
  if (!memory) cannotLoad(path, "cannot make its sealed copy: " + fs::lastError().message());
  if (!fs::writeAll(memory.get(), bytes, error)) {
    cannotLoad(path, "cannot make its sealed copy: " + error.message());
  }
  if (::fcntl(memory.get(), F_ADD_SEALS,
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    cannotLoad(path, "cannot seal its copy: " + fs::lastError().message());
  }
  return memory;
}

}  // namespace

std::optional<fs::FileDescriptor> verifiedModuleCopy(const std::string& path,
                                                     const std::string& expectedSha256) {
  const std::optional<OpenedModule> module = Walk(path).openModule();
  if (!module) return std::nullopt;
  std::error_code error;
  const std::optional<std::string> bytes =
      fs::readAll(module->file.get(), maxModuleBytes, error, module->size);
  if (!bytes) {
    if (error == std::errc::file_too_large) {
      refuse(path, "it is larger than " + std::to_string(maxModuleBytes) + " bytes");
    }
    cannotLoad(path, error.message());
  }
  const std::string sha256 = digest::sha256Hex(*bytes);
  if (sha256 != expectedSha256) {
    refuse(path, "it is not the module this program was built with (SHA-256 " + sha256 +
                     ", expected " + expectedSha256 + ")");
  }
  return sealedCopy(path, *bytes);
}

}  // namespace tavra::http
