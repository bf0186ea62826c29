// The folder rule: whether a folder on a path that root relies on (to write into, to read from,
// to follow a link in) may have been prepared by another user.
//
// A folder is trusted when it is owned by root or by the user running the program and neither its
// group nor others can write in it. A folder of theirs that others can write but that is sticky
// (/tmp) is trusted only for an entry owned by root or that user: nobody else can rename, remove
// or replace such an entry there. Anything else, another user's folder or a folder others can
// write without the sticky bit, is not to be relied on.
//
// The statuses judged are taken without following a link (the status of an opened folder, of an
// entry in an opened folder). Pure functions; safe from any thread.
#pragma once

#include <sys/types.h>

#include "tavra/platform/file_system.h"

namespace tavra {

// The users whose folders and entries the rule trusts: root and the user running the program,
// by its real and by its effective id.
struct TrustedUsers {
  uid_t real = 0;
  uid_t effective = 0;

  bool trusts(uid_t owner) const noexcept {
    return owner == 0 || owner == real || owner == effective;
  }
};

// The users of this process: its real and effective user ids.
TrustedUsers runningUsers();

// What the rule makes of one folder.
enum class FolderTrust {
  trusted,           // root's or the running user's, and nobody else can write in it
  stickyShared,      // theirs, writable by others but sticky: only entries of theirs are trusted
  foreignOwner,      // owned by another user
  writableByOthers,  // theirs, but group or others can write in it and it is not sticky
};

FolderTrust judgeFolder(const fs::FileStatus& folder, const TrustedUsers& users);

// Whether the entry `next` of a folder judged `folder` may be relied on: always in a trusted
// folder, in a sticky shared one only when root or the running user owns it, never otherwise.
bool trustsNext(FolderTrust folder, const fs::FileStatus& next, const TrustedUsers& users);

}  // namespace tavra
