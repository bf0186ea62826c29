// The layout of a support directory: what the system keeps below it, under which names. The file
// applier keeps its state, applied copies and backups there, the reconcile pass its status report
// and the catalog store its cache; the machine's own support directory also holds the key files.
//
// This is the one place the names are written. Every part and every test asks it for a path:
// the machine's whole paths in Constants are composed from Constants::supportDirectory and these
// names, and a simulation's support directory below its folder has the same layout. A name may
// hold a "/" (a file in a folder of its own); whoever writes a file makes and opens that file's
// own folder. Paths are composed as text, the directory followed by "/" and the name; nothing is
// looked at on disk. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavra::supportLayout {

// The names, relative to the support directory.
inline constexpr std::string_view catalogName = "catalog";
inline constexpr std::string_view stateName = "state.json";
inline constexpr std::string_view statusName = "status.json";
inline constexpr std::string_view appliedName = "applied";
inline constexpr std::string_view backupsName = "backups";
inline constexpr std::string_view keysName = "keys";
// What follows a managed file's hex name in its backup's name.
inline constexpr std::string_view backupSuffix = ".bak";

// `name` directly below `supportDirectory`.
inline std::string below(std::string_view supportDirectory, std::string_view name) {
  std::string path(supportDirectory);
  path += '/';
  path += name;
  return path;
}

// The catalog cache: catalog.json and its signature.
inline std::string catalogDirectory(std::string_view supportDirectory) {
  return below(supportDirectory, catalogName);
}
// The file applier's state.
inline std::string stateFile(std::string_view supportDirectory) {
  return below(supportDirectory, stateName);
}
// The report of the last pass.
inline std::string statusFile(std::string_view supportDirectory) {
  return below(supportDirectory, statusName);
}
// The last applied copy of every managed file.
inline std::string appliedDirectory(std::string_view supportDirectory) {
  return below(supportDirectory, appliedName);
}
// The applied copy of the managed file whose name hashes to `hex`.
inline std::string appliedCopy(std::string_view supportDirectory, std::string_view hex) {
  return below(appliedDirectory(supportDirectory), hex);
}
// The backups of the files taken over.
inline std::string backupDirectory(std::string_view supportDirectory) {
  return below(supportDirectory, backupsName);
}
// The backup of the file taken over whose name hashes to `hex`.
inline std::string backup(std::string_view supportDirectory, std::string_view hex) {
  return below(backupDirectory(supportDirectory), hex) + std::string(backupSuffix);
}
// The private keys for secret envelopes (the machine's support directory only).
inline std::string keyDirectory(std::string_view supportDirectory) {
  return below(supportDirectory, keysName);
}

namespace detail {
template <const std::string_view& directory, const std::string_view& name>
struct BelowText {
  static constexpr std::array<char, directory.size() + 1 + name.size()> text = [] {
    std::array<char, directory.size() + 1 + name.size()> path{};
    std::size_t at = 0;
    for (const char c : directory) path[at++] = c;
    path[at++] = '/';
    for (const char c : name) path[at++] = c;
    return path;
  }();
};
}  // namespace detail

// below() at compile time, for the machine's whole paths that Constants holds.
template <const std::string_view& directory, const std::string_view& name>
inline constexpr std::string_view belowText{detail::BelowText<directory, name>::text.data(),
                                            detail::BelowText<directory, name>::text.size()};

}  // namespace tavra::supportLayout
