/*
 * Judges a folder from its status: one owned by a trusted user and writable by neither group nor
 * others vouches for whatever it holds, a sticky one so writable vouches only for entries a
 * trusted user owns, any other for nothing.
 */
#include "tavra/platform/trusted_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tavra {

TrustedUsers runningUsers() {
  return {.real = ::getuid(), .effective = ::geteuid()};
}

FolderTrust judgeFolder(const fs::FileStatus& folder, const TrustedUsers& users) {
  if (!users.trusts(folder.owner)) return FolderTrust::foreignOwner;
  if ((folder.mode & (S_IWGRP | S_IWOTH)) == 0) return FolderTrust::trusted;
  return (folder.mode & S_ISVTX) != 0 ? FolderTrust::stickyShared : FolderTrust::writableByOthers;
}

bool trustsNext(FolderTrust folder, const fs::FileStatus& next, const TrustedUsers& users) {
  switch (folder) {
    case FolderTrust::trusted:
      return true;
    case FolderTrust::stickyShared:
      return users.trusts(next.owner);
    case FolderTrust::foreignOwner:
    case FolderTrust::writableByOthers:
      return false;
  }
  return false;
}

}  // namespace tavra
