// The file applier's apply pass: every desired file brought to its bytes and mode, then the
// release of the unwanted ones and the state save.
#include <algorithm>
#include <limits>

#include "apply/target_file.h"
#include "tavra/error.h"
#include "tavra/file_applier.h"
#include "tavra/support_layout.h"

namespace tavra {

namespace {

using Action = FileApplier::Action;
using Stop = fs::Walk::Stop;

void countDrift(FileApplier::StateEntry& entry) {
  if (entry.driftCorrections < std::numeric_limits<std::int64_t>::max()) ++entry.driftCorrections;
}

// What writing over `current` is: a new file, the adoption of a file met for the first time, an
// update of a managed file left as last written (with the desired mode), or a drift correction.
// An entry saved ahead of a write that did not happen stands for that write: it is no drift;
// nor is the user's own file found again after a release that stopped.
Action actionFor(const std::optional<applier::FileInfo>& current,
                 const FileApplier::StateEntry* entry, std::uint16_t mode) {
  if (!entry) return current ? Action::updated : Action::created;
  if (entry->pending || entry->releasing) {
    return current || entry->backupPath ? Action::updated : Action::created;
  }
  if (current && current->sha256 == entry->sha256 && current->mode == mode) return Action::updated;
  return Action::driftCorrected;
}

}  // namespace

FileApplier::ApplyResult FileApplier::apply(const std::vector<Desired>& desired, bool unmanage,
                                            bool dryRun) const {
  // One pass at a time on a support folder (the daemon and a local apply): a pass that read the
  // state before another saved it would otherwise save over what the other recorded, and the
  // backups only that record names would be deleted as nobody's. A dry run writes nothing.
  fs::Walk locked;
  if (!dryRun) {
    locked = ensureDirectory(supportDirectory_, 0755);
    std::error_code error;
    if (!files_->lock(locked.directory, error)) {
      throw fs::systemError(error, "cannot lock " + supportDirectory_);
    }
  }
  LoadedState loaded = load();
  State& state = loaded.state;
  // What each entry may reach: the copy and backup the applier names for its key. An entry that
  // records other files is not the applier's own record (someone wrote it into the state file):
  // it is refused whole and kept as it stands.
  std::map<FileKey, EntryFiles> own;
  std::map<FileKey, TavraError> refused;
  for (const auto& [stored, entry] : state.entries) {
    const FileKey key(stored);
    try {
      own.emplace(key, entryFiles(key, entry, loaded));
    } catch (const TavraError& error) {
      refused.emplace(key, error);
    }
  }

  ApplyResult result;
  PassRecord pass;
  const Date when = now();
  std::set<FileKey> seen;
  // The files this pass found in place or wrote: the folders that hold them are not empty.
  std::vector<FileKey> inPlace;
  for (const Desired& item : desired) {
    // A failure stops this item only; it is reported under the path as given.
    try {
      const std::string path = pathPolicy_.check(item.path);
      const FileKey key(path);
      seen.insert(key);
      if (const auto refusal = refused.find(key); refusal != refused.end()) throw refusal->second;
      const auto files = own.find(key);
      const Target target{
          path, key, files != own.end() ? files->second.appliedCopy : appliedCopyPath(key.text())};
      ItemOutcome outcome = applyItem(item, target, loaded, pass, when, dryRun);
      result.changes.push_back({path, item.harnessID, outcome.action});
      // Under the file's key: two spellings of one file leave one file, the last one written.
      result.left[key] = outcome.left;
      if (outcome.warning) result.errors[item.path] = *outcome.warning;
      inPlace.push_back(key);
    } catch (const std::exception& error) {
      result.errors[item.path] = describe(error);
    }
  }
  if (unmanage) releaseUnwanted(loaded, seen, own, dryRun, result, pass);
  if (unmanage && !dryRun) removeEmptyCreatedDirectories(loaded, inPlace);
  // Every refused entry is reported under its key, once: a desired item of it that failed here
  // has named it already.
  for (const auto& refusal : refused) {
    const FileKey& key = refusal.first;
    const bool named = std::any_of(result.errors.begin(), result.errors.end(),
                                   [&](auto& failed) { return FileKey(failed.first) == key; });
    if (!named) result.errors[key.text()] = describe(refusal.second);
  }
  if (dryRun) return result;
  save(state, false, loaded);
  if (pass.changed) sweep(pass, loaded);
  return result;
}

FileApplier::ItemOutcome FileApplier::applyItem(const Desired& item, const Target& target,
                                                LoadedState& loaded, PassRecord& pass, Date when,
                                                bool dryRun) const {
  State& state = loaded.state;
  const std::string& path = target.path;
  // Only the permission bits can be given to a file; bits above them (a catalog's "100644")
  // would otherwise never match the file and make every pass a drift correction.
  const std::uint16_t mode = item.mode & 07777;
  const std::optional<applier::FileInfo> current = applier::currentFile(*files_, path, maxFileSize);
  // A file that holds the desired bytes has their hash already. One too large to be read holds
  // other bytes.
  const bool holdsWanted = current && !current->oversized && current->content == item.data;
  const std::string wantedHash = holdsWanted ? current->sha256 : sha256(item.data);
  const auto found = state.entries.find(target.key.text());
  StateEntry* existing = found == state.entries.end() ? nullptr : &found->second;

  if (holdsWanted && current->mode == mode && (current->rootOwned || !setRootOwnership_) &&
      existing) {
    // Nothing is written to the file. Its record may still be behind it: a pass that wrote these
    // bytes and then could not save its state or applied copy. Left so, a later re-assertion of
    // the applied copy would take the file back to older bytes.
    if (!dryRun) catchUpRecord(item, target, wantedHash, mode, *existing, when, pass);
    return {Action::unchanged, current->status, std::nullopt};
  }
  if (dryRun)
    return {Action::wouldWrite, current ? std::optional(current->status) : std::nullopt, {}};

  pass.changed = true;
  StateEntry entry;
  if (existing) {
    entry = *existing;
  } else {
    entry.appliedCopyPath = target.appliedCopy;
    entry.managedSince = when;
  }
  const Action action = actionFor(current, existing, mode);
  if (action == Action::driftCorrected) countDrift(entry);
  // Desired again before its release was done: its backup is still there and still the user's.
  entry.releasing = false;
  // The user's file first, then the new bytes' copy: both in place for good before the state
  // names them.
  if (!existing && current) entry.backupPath = takeBackup(target, *current, loaded);
  ensureDirectory(supportLayout::appliedDirectory(supportDirectory_), 0700);
  writeDurably(item.data, target.appliedCopy, 0600);

  entry.harnessID = item.harnessID;
  entry.outputID = item.outputID;
  entry.sha256 = wantedHash;
  entry.mode = mode;
  entry.lastWritten = when;
  {
    // Written ahead: the state knows the entry as it will be, and the folders about to be made,
    // before the target changes.
    State ahead = state;
    StateEntry& pending = ahead.entries[target.key.text()];
    pending = entry;
    pending.pending = true;
    const std::vector<std::string> parents = missingParents(path);
    if (!parents.empty()) {
      if (!ahead.createdDirectories) ahead.createdDirectories.emplace();
      ahead.createdDirectories->insert(ahead.createdDirectories->end(), parents.begin(),
                                       parents.end());
    }
    save(ahead, true, loaded);
  }

  const fs::Walk directory = targetDirectory(path, state);
  ItemOutcome outcome{action, std::nullopt, std::nullopt};
  outcome.left = writeTarget(directory.directory, path, item.data, mode);
  pass.folders.insert(fs::splitPath(path).directory);
  entry.pending = false;
  state.entries[target.key.text()] = entry;
  return outcome;
}

void FileApplier::catchUpRecord(const Desired& item, const Target& target,
                                const std::string& wantedHash, std::uint16_t mode,
                                StateEntry& entry, Date when, PassRecord& pass) const {
  if (entry.sha256 != wantedHash) {
    // The applied copy first: the entry names these bytes only once the copy holds them.
    pass.changed = true;
    ensureDirectory(supportLayout::appliedDirectory(supportDirectory_), 0700);
    writeDurably(item.data, target.appliedCopy, 0600);
    entry.sha256 = wantedHash;
    entry.lastWritten = when;
  }
  entry.pending = false;
  entry.releasing = false;
  entry.mode = mode;
  entry.harnessID = item.harnessID;
  entry.outputID = item.outputID;
}

std::string FileApplier::takeBackup(const Target& target, const applier::FileInfo& current,
                                    const LoadedState& loaded) const {
  // Taking over a file met for the first time: keep what was there. A backup already there is
  // kept when the state was not read cleanly: that state may have named it, and it may be the
  // only copy of the user's own file. With a clean state nothing names it (this file has no
  // entry): it is left from a pass that stopped before it wrote its state, and the file holds
  // the user's bytes now, unless another apply on this support folder (the daemon and a local
  // apply) has taken the file over since this pass read its state: the state file names it then.
  const std::string backup = backupPath(target.key.text());
  const std::string folder = supportLayout::backupDirectory(supportDirectory_);
  const fs::Walk backups = ensureDirectory(folder, 0700);
  std::error_code error;
  if (files_->status(backup, fs::Links::notFinal, error)) {
    if (!loaded.clean || backupNamedNow(target.key)) return backup;
  } else if (error != std::errc::no_such_file_or_directory) {
    throw fs::systemError(error, "cannot read " + backup);
  }
  const std::uint16_t mode = applier::withoutSetID(current.mode);
  if (!current.oversized) {
    // The bytes just probed through a no-follow descriptor, not a second read by path.
    writeDurably(current.content, backup, mode);
    return backup;
  }
  // Too large to hold in memory: copied from the file itself, a piece at a time, through a
  // no-follow descriptor that must still be the file probed.
  const fs::PathParts parts = fs::splitPath(target.path);
  const fs::Walk directory = files_->openDirectory(parts.directory, fs::Links::never);
  if (!directory) throw applier::unreachableDirectory(directory, parts.directory);
  const fs::FileDescriptor source = files_->openFileAt(directory.directory, parts.name, error);
  const auto opened = source ? files_->status(source, error) : std::nullopt;
  if (!opened) throw fs::systemError(error, "cannot read " + target.path);
  if (!opened->sameVersion(current.status)) {
    throw TavraError::io(target.path + " changed while it was being backed up");
  }
  try {
    files_->copyAtomicallyAt(
        source, backups.directory, backup,
        {.mode = mode, .rootOwnership = setRootOwnership_, .syncDirectory = true});
  } catch (const fs::WriteError& failure) {
    throw applier::ioError(failure);
  }
  return backup;
}

bool FileApplier::backupNamedNow(const FileKey& key) const {
  LoadedState now;
  try {
    now = load();
  } catch (const TavraError&) {
    return true;  // not known to be nobody's
  }
  if (!now.clean) return true;
  const auto found = now.state.entries.find(key.text());
  return found != now.state.entries.end() && found->second.backupPath.has_value();
}

std::vector<std::string> FileApplier::missingParents(const std::string& target) const {
  const std::string parent = fs::splitPath(target).directory;
  const fs::Walk walk = files_->openDirectory(parent, fs::Links::never);
  // Anything but a missing folder is for the write itself to meet and report.
  if (walk.stop != Stop::missing || !parent.starts_with(walk.at)) return {};
  std::vector<std::string> missing{walk.at};
  std::string current = walk.at;
  for (const std::string& piece : fs::pathComponents(parent.substr(walk.at.size()))) {
    current = fs::joinPath(current, piece);
    missing.push_back(current);
  }
  return missing;
}

fs::Walk FileApplier::targetDirectory(const std::string& target, State& state) const {
  fs::Walk directory = files_->makeDirectories(
      fs::splitPath(target).directory,
      {.mode = 0755, .links = fs::Links::never, .rootOwnership = setRootOwnership_});
  // What the walk created is ours, also when it stopped later, and the clean-up must know it.
  if (!directory.created.empty()) {
    if (!state.createdDirectories) state.createdDirectories.emplace();
    state.createdDirectories->insert(state.createdDirectories->end(), directory.created.begin(),
                                     directory.created.end());
  }
  if (directory.stop == Stop::symlink) {
    throw TavraError::io(directory.at + " is a symlink; refusing to write through it");
  }
  if (directory.stop == Stop::notDirectory) {
    throw TavraError::io(directory.at + " is not a directory");
  }
  if (!directory) throw fs::systemError(directory.error, "cannot create directory " + directory.at);
  return directory;
}

}  // namespace tavra
