// Opening the HTTP module for loading, so that the code a process of root runs is exactly the
// module it was built with, whoever else is on the machine.
//
// The path is walked from "/" one folder at a time without following links, each folder judged
// on its open descriptor by the folder rule (trusted_folder.h); the module itself must be a
// regular file, not a link, owned by root or the running user and writable by neither group nor
// others. Its bytes are read once from that open file (at most maxModuleBytes), their SHA-256
// compared with the one built into the program before any of them is mapped, and copied into a
// sealed memory file: what is loaded from it is what was hashed, and nothing done to the file on
// disk afterwards (a swap, a truncation) reaches the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavra/platform/file_system.h"

namespace tavra::http {

// A module larger than this is refused unread (the module is a few hundred KiB, a sanitizer
// build's under a MiB).
inline constexpr std::int64_t maxModuleBytes = std::int64_t{64} << 20;

// The sealed copy of the module at the absolute `path`, ready for dlopen through
// /proc/self/fd/<descriptor>; none when nothing is there (a folder on the way or the file is
// missing). Throws TransportError when the module or a folder on its way is refused, cannot be
// read, or is not the module this program was built with (`expectedSha256`, lowercase hex).
std::optional<fs::FileDescriptor> verifiedModuleCopy(const std::string& path,
                                                     const std::string& expectedSha256);

}  // namespace tavra::http
