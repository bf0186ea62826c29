// The file applier's release of files no longer wanted, the clean-up of the directories it
// created, and the rebuild of desired items from the applied copies.
#include <algorithm>

#include "apply/target_file.h"
#include "tavra/error.h"
#include "tavra/file_applier.h"
#include "tavra/platform/unicode.h"
#include "tavra/support_layout.h"

namespace tavra {

namespace {

using Stop = fs::Walk::Stop;

// Whether `name` is one the atomic write gives its temporary files: ".tavra-" and a UUID in its
// standard text form, uppercase.
bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(fs::temporaryPrefix)) return false;
  const std::string_view uuid = name.substr(fs::temporaryPrefix.size());
  if (uuid.size() != 36) return false;
  for (std::size_t at = 0; at < uuid.size(); ++at) {
    const char digit = uuid[at];
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    const bool hex = (digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F');
    if (dash ? digit != '-' : !hex) return false;
  }
  return true;
}

// Whether `name` is one the applier gives an applied copy (a hex name) or a backup (a hex name
// and the backup suffix).
bool isCopyName(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char digit) {
           return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
         });
}

}  // namespace

void FileApplier::releaseUnwanted(LoadedState& loaded, const std::set<FileKey>& seen,
                                  const std::map<FileKey, EntryFiles>& own, bool dryRun,
                                  ApplyResult& result, PassRecord& pass) const {
  State& state = loaded.state;
  std::vector<FileKey> keys;
  for (const auto& [stored, entry] : state.entries) keys.emplace_back(stored);
  // Released in steps, so that a stop anywhere loses nothing: the entries marked, every target
  // restored or deleted, then the state without those entries, and only then their backups and
  // copies.
  std::vector<FileKey> releasing;
  for (const FileKey& key : keys) {
    if (seen.contains(key)) continue;
    // The entries of desired items that failed in this pass are never released by it.
    const bool failedNow =
        std::any_of(result.errors.begin(), result.errors.end(),
                    [&](const auto& error) { return FileKey(error.first) == key; });
    if (failedNow) continue;
    // A refused entry (one that records files the applier did not name) is reported by apply().
    const auto files = own.find(key);
    if (files == own.end()) continue;
    // Released and reported under its key, which is a canonical path.
    const std::string& path = key.text();
    if (releaseOnlyAllowed_) {
      try {
        pathPolicy_.check(path);
      } catch (const std::exception& error) {
        result.errors[path] = describe(error);
        continue;
      }
    }
    if (dryRun) {
      result.changes.push_back({path, state.entries.at(path).harnessID, Action::wouldRemove});
      continue;
    }
    releasing.push_back(key);
  }
  if (releasing.empty()) return;

  // Marked first: from here on a target may be the user's again, and must never be re-asserted.
  pass.changed = true;
  const bool marked = std::all_of(releasing.begin(), releasing.end(), [&](const FileKey& key) {
    return state.entries.at(key.text()).releasing;
  });
  if (!marked) {
    State ahead = state;
    for (const FileKey& key : releasing) ahead.entries.at(key.text()).releasing = true;
    save(ahead, true, loaded);
    state = std::move(ahead);
  }
  std::vector<std::pair<FileKey, Action>> released;
  for (const FileKey& key : releasing) {
    try {
      released.emplace_back(key, release(key.text(), own.at(key), pass));
    } catch (const std::exception& error) {
      result.errors[key.text()] = describe(error);
    }
  }
  if (released.empty()) return;

  State after = state;
  for (const auto& [key, action] : released) after.entries.erase(key.text());
  // A failed save is thrown: every released entry and its backup are still recorded.
  save(after, true, loaded);
  for (const auto& [key, action] : released) {
    result.changes.push_back({key.text(), state.entries.at(key.text()).harnessID, action});
    const EntryFiles& files = own.at(key);
    // Nobody names them now; one that cannot be deleted is deleted by a later pass.
    std::error_code error;
    files_->remove(files.appliedCopy, error);
    if (files.backup) files_->remove(*files.backup, error);
  }
  state = std::move(after);
}

FileApplier::Action FileApplier::release(const std::string& path, const EntryFiles& entry,
                                         PassRecord& pass) const {
  std::error_code error;
  const fs::PathParts parts = fs::splitPath(path);
  if (entry.backup) {
    // Read through a descriptor a piece at a time: a backup of any size is restored.
    const fs::FileDescriptor backup =
        files_->openFile(*entry.backup, fs::Links::notFinal, fs::Wait::never, error);
    const auto status = backup ? files_->status(backup, error) : std::nullopt;
    // A backup that is there but cannot be read now (an I/O error) fails the release: deleting
    // the target instead would lose the user's original for good. The entry stays, and the next
    // pass tries again. A backup that is gone, or is no file, is no backup.
    const bool gone = backup ? status && !status->isRegular()
                             : error == std::errc::no_such_file_or_directory ||
                                   error == std::errc::too_many_symbolic_link_levels;
    if (!gone && !status) throw TavraError::io("cannot read " + *entry.backup);
    if (!gone) {
      const fs::Walk directory = files_->openDirectory(parts.directory, fs::Links::never);
      if (!directory) throw applier::unreachableDirectory(directory, parts.directory);
      try {
        files_->copyAtomicallyAt(backup, directory.directory, path,
                                 {.mode = applier::withoutSetID(status->permissions()),
                                  .rootOwnership = setRootOwnership_,
                                  .syncDirectory = true});
      } catch (const fs::WriteError& failure) {
        throw applier::ioError(failure);
      }
      pass.folders.insert(parts.directory);
      return Action::restoredBackup;
    }
  }

  // Only a regular file at the target is deleted, found without following any link; a link or
  // directory put in its place stays, and so does anything a link on the way points at.
  const fs::Walk directory = files_->openDirectory(parts.directory, fs::Links::never);
  if (!directory) {
    // No folder, no file; a link or a file on the way: nothing the applier may delete there.
    if (directory.stop != Stop::unreachable &&
        (directory.stop != Stop::missing ||
         directory.error == std::errc::no_such_file_or_directory)) {
      return Action::removed;
    }
    throw fs::systemError(directory.error, "cannot remove " + path);
  }
  const auto status = files_->statusAt(directory.directory, parts.name, error);
  if (!status && error != std::errc::no_such_file_or_directory) {
    throw fs::systemError(error, "cannot remove " + path);
  }
  if (status && status->isRegular()) {
    if (!files_->removeAt(directory.directory, parts.name, false, error) ||
        !files_->sync(directory.directory, error)) {
      throw fs::systemError(error, "cannot remove " + path);
    }
    pass.folders.insert(parts.directory);
  }
  return Action::removed;
}

void FileApplier::removeEmptyCreatedDirectories(LoadedState& loaded,
                                                const std::vector<FileKey>& inPlace) const {
  State& state = loaded.state;
  if (!state.createdDirectories || state.createdDirectories->empty()) return;
  std::vector<std::string>& remaining = *state.createdDirectories;
  const auto forget = [&](const std::string& directory) { std::erase(remaining, directory); };
  // Only a folder that is not there (or is no folder now) is forgotten; one that cannot be read
  // for a while (an I/O error) stays recorded, to be removed by a later pass.
  const auto gone = [](const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::too_many_symbolic_link_levels;
  };
  // A folder above a file this pass found or wrote holds it: it is not looked at.
  const auto holdsAFile = [&](const std::string& directory) {
    const std::string below = FileKey(directory).text() + "/";
    return std::any_of(inPlace.begin(), inPlace.end(),
                       [&](const FileKey& file) { return file.text().starts_with(below); });
  };

  // Longest first, so the subdirectories the applier made go before their parents.
  std::vector<std::pair<std::size_t, std::string>> visits;
  for (const auto& directory : remaining) {
    // A folder the allow-list has no part in was never made for a target: the list names it only
    // because someone wrote it into the state file.
    if (holdsAFile(directory) || !mayHaveCreated(directory)) continue;
    visits.emplace_back(unicode::graphemeClusters(directory).size(), directory);
  }
  std::stable_sort(visits.begin(), visits.end(), [](const auto& longer, const auto& shorter) {
    return longer.first > shorter.first;
  });

  for (const auto& [length, directory] : visits) {
    const fs::PathParts parts = fs::splitPath(directory);
    const fs::Walk parent = files_->openDirectory(parts.directory, fs::Links::never);
    if (parent.stop == Stop::symlink) continue;  // not followed; kept for a later pass
    if (!parent) {
      if (parent.stop == Stop::notDirectory ||
          (parent.stop == Stop::missing && gone(parent.error))) {
        forget(directory);
      }
      continue;
    }
    std::error_code error;
    const fs::FileDescriptor opened = files_->openDirectoryAt(parent.directory, parts.name, error);
    auto entries = opened ? files_->list(opened, error) : std::nullopt;
    if (!entries) {
      if (gone(error)) forget(directory);
      continue;
    }
    // What a killed write left there is no reason to keep the folder.
    if (loaded.owner && !entries->empty() &&
        std::all_of(entries->begin(), entries->end(), isTemporaryName)) {
      sweepTemporaries(directory, fs::Links::never, *loaded.owner);
      entries = files_->list(opened, error);
      if (!entries) continue;
    }
    if (entries->empty() && files_->removeAt(parent.directory, parts.name, true, error)) {
      forget(directory);
    }
  }
  if (remaining.empty()) state.createdDirectories.reset();
}

void FileApplier::sweep(const PassRecord& pass, const LoadedState& loaded) const {
  if (loaded.owner) {
    for (const std::string& folder : pass.folders) {
      sweepTemporaries(folder, fs::Links::never, *loaded.owner);
    }
    // The applier's own folders are the administrator's: links in them are followed.
    for (const std::string& folder :
         {supportDirectory_, supportLayout::appliedDirectory(supportDirectory_),
          supportLayout::backupDirectory(supportDirectory_)}) {
      sweepTemporaries(folder, fs::Links::follow, *loaded.owner);
    }
  }
  // Only a state read cleanly tells what is nobody's: after a state that did not decode, a
  // backup no entry names may be what restores a user's file later.
  if (loaded.clean) sweepUnnamedCopies();
}

void FileApplier::sweepTemporaries(const std::string& folder, fs::Links links,
                                   std::uint32_t owner) const {
  const fs::Walk directory = files_->openDirectory(folder, links);
  if (!directory) return;
  std::error_code error;
  const auto names = files_->list(directory.directory, error);
  if (!names) return;
  const Date stale = clock_->now() - staleTemporaryAge;
  for (const std::string& name : *names) {
    if (!isTemporaryName(name)) continue;
    // Only a file of the applier's own making, never a link, and never one a write may still be
    // filling.
    const auto status = files_->statusAt(directory.directory, name, error);
    if (!status || !status->isRegular() || status->owner != owner) continue;
    if (Date(std::chrono::duration_cast<Date::duration>(status->modified)) > stale) continue;
    files_->removeAt(directory.directory, name, false, error);
  }
}

void FileApplier::sweepUnnamedCopies() const {
  const std::string appliedFolder = supportLayout::appliedDirectory(supportDirectory_);
  const std::string backupFolder = supportLayout::backupDirectory(supportDirectory_);
  std::error_code error;
  const auto copies = files_->list(appliedFolder, error);
  const auto backups = files_->list(backupFolder, error);
  if (!copies && !backups) return;
  // The state as it is now, read after the listing: another apply on this support folder saves
  // its state naming a copy or backup before it makes one, so what it made is named here.
  LoadedState now;
  try {
    now = load();
  } catch (const TavraError&) {
    return;
  }
  if (!now.clean) return;
  std::set<std::string> named;
  for (const auto& [stored, entry] : now.state.entries) {
    named.insert(fs::splitPath(entry.appliedCopyPath).name);
    if (entry.backupPath) named.insert(fs::splitPath(*entry.backupPath).name);
    // The applier's own names for the file, also those of a refused entry.
    std::vector<std::string> spellings{stored, FileKey(stored).text()};
    if (entry.copiesNamedFor) spellings.push_back(*entry.copiesNamedFor);
    for (const std::string& spelling : spellings) {
      named.insert(fs::splitPath(appliedCopyPath(spelling)).name);
      named.insert(fs::splitPath(backupPath(spelling)).name);
    }
  }
  for (const auto& spelling : now.storedUnder) {
    named.insert(fs::splitPath(appliedCopyPath(spelling.second)).name);
    named.insert(fs::splitPath(backupPath(spelling.second)).name);
  }
  // Another apply makes a backup or copy a moment before its state names it: only one older
  // than any write still under way is nobody's.
  const Date stale = clock_->now() - staleTemporaryAge;
  const auto removeUnnamed = [&](const std::optional<std::vector<std::string>>& names,
                                 const std::string& folder, std::string_view suffix) {
    if (!names) return;
    for (const std::string& name : *names) {
      if (!isCopyName(name, suffix) || named.contains(name)) continue;
      const std::string path = fs::joinPath(folder, name);
      const auto status = files_->status(path, fs::Links::notFinal, error);
      if (!status || Date(std::chrono::duration_cast<Date::duration>(status->modified)) > stale) {
        continue;
      }
      files_->remove(path, error);
    }
  };
  removeUnnamed(copies, appliedFolder, "");
  removeUnnamed(backups, backupFolder, supportLayout::backupSuffix);
}

bool FileApplier::mayHaveCreated(const std::string& directory) const {
  // Compared as text, so only a normalised path can be held against the allow-list: a ".."
  // would lead the walk somewhere the text does not say.
  if (!directory.starts_with("/")) return false;
  for (const std::string& piece : fs::pathComponents(directory)) {
    if (piece == "." || piece == "..") return false;
  }
  const std::string canonical = FileKey(directory).text();
  const auto admits = [&](const std::string& prefix) {
    const std::string entry = FileKey(prefix).text();
    const bool folder = prefix.ends_with("/");
    // Below an allowed folder: the folders of targets.
    if (folder && (entry == "/" || canonical.starts_with(entry + "/"))) return true;
    // On the way to an entry: the allowed folder itself and the folders above it.
    return (folder && canonical == entry) || canonical == "/" || entry.starts_with(canonical + "/");
  };
  return std::any_of(pathPolicy_.prefixes().begin(), pathPolicy_.prefixes().end(), admits);
}

std::vector<FileApplier::Desired> FileApplier::lastApplied(
    const std::optional<std::set<std::string>>& harnessIDs) const {
  LoadedState loaded;
  try {
    loaded = load();
  } catch (const TavraError&) {
    return {};  // apply() reports the state file it cannot read
  }
  std::vector<Desired> items;
  for (const auto& [stored, entry] : loaded.state.entries) {
    if (harnessIDs && !harnessIDs->contains(entry.harnessID)) continue;
    if (entry.releasing) continue;  // its target may be the user's again
    const FileKey key(stored);
    std::string appliedCopy;
    try {
      appliedCopy = entryFiles(key, entry, loaded).appliedCopy;
    } catch (const TavraError&) {
      continue;  // a refused entry: apply() reports it
    }
    fs::ReadResult copy =
        files_->readFile(appliedCopy, {.maxBytes = maxFileSize, .links = fs::Links::notFinal});
    if (!copy) continue;
    const std::uint16_t mode = reassertedMode(key.text(), entry, copy.bytes);
    // Named by its key: the state keeps no catalog text.
    items.push_back({key.text(), std::move(copy.bytes), mode, entry.harnessID, entry.outputID});
  }
  return items;
}

std::uint16_t FileApplier::reassertedMode(const std::string& path, const StateEntry& entry,
                                          std::string_view copy) const {
  // The file's own mode counts only where nobody but root can have given it: a root-owned
  // regular file with no second name, holding exactly the bytes of the applied copy. That is
  // the file of our last write, whose mode an administrator may since have narrowed. A user who
  // can write the folder could otherwise put a link to any root-owned file there and choose the
  // mode of the rebuilt one (0000 locks the harness out, 04755 makes it set-uid).
  std::optional<applier::FileInfo> target;
  try {
    // A file the allow-list refuses is not looked at: apply() refuses the item anyway.
    pathPolicy_.check(path);
    target = applier::currentFile(*files_, path, maxFileSize);
  } catch (const std::exception&) {
    // Not allowed, not a regular file, or unreadable: its mode says nothing.
  }
  const bool trusted =
      target && target->rootOwned && target->links == 1 && target->sha256 == sha256(copy);
  if (entry.mode) {
    // Never wider than the last write, and never set-id.
    const auto written = applier::withoutSetID(*entry.mode & 07777);
    return trusted ? static_cast<std::uint16_t>(target->mode & written) : written;
  }
  // An entry from before the mode was recorded: the trusted file's mode, else the catalog's
  // default.
  return trusted ? applier::withoutSetID(target->mode) : std::uint16_t(0644);
}

}  // namespace tavra
