// FileApplier: the only component that changes harness configuration files on disk.
//
// It brings desired files to their bytes and mode, keeps an applied copy of everything it writes
// and a backup of every file it takes over, records all of it in its state file, corrects drift,
// and releases files that are no longer wanted (restoring the backup or deleting the file).
//
// Layout below the support directory, every name asked of supportLayout (support_layout.h): the
// state file (0600), the applied copy of each managed file (0600, the bytes last written) and its
// backup (the file as it was before the first write), both named after <hex>, the sha256() of
// the text of the target's file key (file_key.h, which also tells which form of a file's name
// each layer sees).
//
// Safety: the applier runs as root while ordinary users may be able to write some allowed
// folders. Targets are reached by walking their parents one directory descriptor at a time
// without following links; temporary files are created exclusively, without following links,
// relative to the target's directory and renamed within it; targets are read through
// no-follow descriptors; nothing is deleted but a regular file at a target or an empty
// directory the applier created itself. A link or non-directory on a target's path fails that
// item; it is never followed.
//
// The applier is a small immutable value; it keeps nothing between calls. An apply that writes
// holds the exclusive lock of the support directory from the state's load to its end, so the
// daemon and a local apply on one support directory run one after the other. Per-item failures
// are collected and reported; only a failed lock, state load or state save throws out of
// apply().
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavra/file_key.h"
#include "tavra/iso8601.h"
#include "tavra/path_policy.h"
#include "tavra/platform/clock.h"
#include "tavra/platform/file_system.h"
#include "tavra/raw_value.h"
#include "tavra/records_json.h"
#include "tavra/value.h"

namespace tavra {

namespace applier {
struct FileInfo;
}

class FileApplier {
 public:
  // One file that should exist with the given bytes. `path` is as the caller names it, not yet
  // checked or canonical: a catalog output's path as written, or the text of the file key for an
  // item rebuilt by lastApplied(). The item's failure is reported under it; its file is kept
  // under FileKey(path).
  struct Desired {
    std::string path;
    std::string data;
    std::uint16_t mode = 0644;
    std::string harnessID;
    std::string outputID;
  };

  // Outcome of one file. Its raw text (the table below the class) is its JSON and display form.
  enum class Action {
    unchanged,
    created,
    updated,
    driftCorrected,
    restoredBackup,
    removed,
    wouldWrite,
    wouldRemove,
  };

  // One reported outcome, under the canonical target path.
  struct Change {
    std::string path;
    std::string harnessID;
    Action action = Action::unchanged;

    // {"action", "harnessID", "path"}; decode() throws DecodingError.
    Value encode() const;
    static Change decode(const Value& value);
    friend bool operator==(const Change&, const Change&) = default;
  };

  // The persisted record of one managed file, stored under the text of its file key.
  struct StateEntry {
    std::string harnessID;
    std::string outputID;
    std::string sha256;
    std::optional<std::string> backupPath;
    std::string appliedCopyPath;
    Date managedSince;
    Date lastWritten;
    std::int64_t driftCorrections = 0;
    // The permission bits the file was last written with (or found with, holding what was
    // desired), kept as octal text ("0644"); absent in entries of an older state file until the
    // file's next pass.
    std::optional<std::uint16_t> mode;
    // Saved ahead of a write of the file ("pending": true): the file may still hold what it held
    // before. The next pass that finds it so rewrites it as the write it stood for, not as drift.
    bool pending = false;
    // Saved ahead of the release of the file ("releasing": true): its target may already be the
    // user's again, so it is never re-asserted; the next pass releases it again, or takes it
    // back in hand when it is desired once more.
    bool releasing = false;
    // The spelling of the file's path whose hex name its applied copy and backup carry, where
    // that is not the key's text (an entry first kept under an older spelling of the path).
    std::optional<std::string> copiesNamedFor;

    Value encode() const;
    static StateEntry decode(const Value& value);
    friend bool operator==(const StateEntry&, const StateEntry&) = default;
  };

  // The content of state.json. State{} is the empty state.
  struct State {
    // Under the text that the state file holds for each entry: a file key's, as the applier saves
    // it (a state file written before the keys were normalised may hold another spelling; the
    // loaded state has every entry under its key).
    std::map<std::string, StateEntry> entries;
    // Parent directories the applier created and has not removed again, in creation order.
    std::optional<std::vector<std::string>> createdDirectories;
    // Set for good once a pass found backups beside a state file that was missing or did not
    // decode: a backup no entry names may then be a user's only original, so none is ever taken
    // for nobody's ("keepsUnnamedBackups", written only when set).
    bool keepsUnnamedBackups = false;

    Value encode() const;
    static State decode(const Value& value);
    friend bool operator==(const State&, const State&) = default;
  };

  // The shared JSON encoder and decoder of the system's own files (state.json, status.json),
  // and the decoder's error: see records_json.h.
  using DecodingError = records::DecodingError;
  using Encoder = records::Encoder;
  using Decoder = records::Decoder;
  static constexpr Encoder encoder{};
  static constexpr Decoder decoder{};

  // What an apply left at each target it kept in line, under the target's file key: the
  // status of the file it wrote (taken from the file before it was put in place) or found
  // already holding the desired bytes, and in a dry run of the file it found; no status where it
  // found no file. A later look that finds another status means someone changed the file since.
  using LeftFiles = std::map<FileKey, std::optional<fs::FileStatus>>;

  // What one apply did: changes in the order produced, and per-item errors (path as given in the
  // desired item, or the text of the file key for a release or a refused entry) with the error's
  // description. A target taken over without a backup (the file was too large to copy) has both
  // its change and an error. `left` holds the targets of the items that did not fail.
  struct ApplyResult {
    std::vector<Change> changes;
    std::map<std::string, std::string> errors;
    LeftFiles left;
  };

  // `setRootOwnership`: every written file gets owner 0:0 and every directory the applier
  // creates too. Every file and directory is reached through `files`; `clock` gives "now" for an
  // apply. Neither may be null. `releaseOnlyAllowed`: a managed file is released only where the
  // allow-list admits it (for a state that someone else may have prepared, as in a folder of
  // simulate's); otherwise every managed file is released, also one below a prefix that has
  // since left the settings.
  FileApplier(std::string supportDirectory, PathPolicy pathPolicy, bool setRootOwnership,
              std::shared_ptr<const FileSystem> files, std::shared_ptr<const Clock> clock,
              bool releaseOnlyAllowed = false);

  const std::string& supportDirectory() const noexcept { return supportDirectory_; }
  const PathPolicy& pathPolicy() const noexcept { return pathPolicy_; }
  bool setRootOwnership() const noexcept { return setRootOwnership_; }
  bool releaseOnlyAllowed() const noexcept { return releaseOnlyAllowed_; }

  // Lowercase hex SHA-256 of `bytes` (content hashes and the names of copies and backups).
  static std::string sha256(std::string_view bytes);

  // The state in <support>/state.json; the empty state when it is missing, unreadable or does
  // not decode. Never fails (apply() itself refuses to work on a state file it cannot read).
  State loadState() const;

  // Ensures the state file's folder, the support directory (0755 when created), and writes the
  // state file atomically (0600) into that folder as opened.
  // Throws the failing step's error.
  void saveState(const State& state) const;

  // The file layer's atomic write (FileSystem::writeAtomically, the system's one) with the
  // applier's owner rule: a fresh ".tavra-<UUID>" file in the target's directory, all bytes,
  // owner 0:0 when set, exactly `mode`, fsync, then rename onto `path`. The directory part of
  // `path` is resolved as given; the temporary file never follows a link. Its failures come as
  // TavraError::io with the file layer's texts: "cannot create <temporary>: <error>" when the
  // temporary file cannot be created (nothing left behind), or "cannot write <path>: <error>"
  // for any later step (the temporary file is removed, the target untouched).
  void writeAtomically(std::string_view data, const std::string& path, std::uint16_t mode) const;

  // Brings every desired item to its bytes and mode, in order; with `unmanage`, releases every
  // managed file that is not desired (and was not failed) and removes the empty directories the
  // applier created (those below an allowed folder, or on the way to an allowed entry); with
  // `dryRun`, changes nothing at all and reports wouldWrite/wouldRemove. Saves the state after
  // every apply that is not a dry run; a failed save is thrown. A state file that is there but
  // cannot be read is thrown before anything changes ("cannot read <state file>: <error>"); only
  // a missing one is the empty state (one that does not decode is the empty state too). Where
  // such a state meets backups, or one file stands under two spellings, the state keeps
  // `keepsUnnamedBackups` for good and no backup is ever deleted as unknown.
  //
  // The state file is data: the applier reaches only the applied copy and backup it names itself
  // for a file's key. An entry that records any other file for either is refused whole: it is
  // reported under its key, neither written, released nor re-asserted, and kept as it stands.
  //
  // Nothing is lost wherever a pass stops (a crash, a power loss, a failed call): the state on
  // disk is always ahead of the files, so the next pass finds what it needs to finish the work
  // or undo it. The steps of a pass, and what the next pass does after a stop right after each:
  //
  //  1. Lock the support directory (made when missing), load the state. (Nothing changed yet.)
  //  For each desired item that must be written:
  //  2. Adoption of a file met for the first time: its backup, copied whole (streamed) into
  //     backups/, synced, renamed into place and backups/ synced. A backup already there is
  //     kept when the state was not read cleanly or keeps unnamed backups (it may be the only
  //     copy of the user's own file) or when the state file names it now (another apply took
  //     the file over since this pass read it); otherwise it is stale and taken afresh.
  //     Stop: the backup is unnamed; the target is untouched. The next pass that takes the file
  //     over takes a fresh backup, and a later pass deletes it as unnamed.
  //  3. The applied copy with the new bytes, synced, applied/ synced.
  //     Stop: the copy is newer than its entry (or unnamed). A frozen pass re-asserts the newer
  //     bytes, never older ones; an unnamed copy is deleted later.
  //  4. Write ahead: the state with the entry as it will be (new hash, backup, mode, marked
  //     pending) and the directories about to be created, synced with the support folder.
  //     Stop: the entry is ahead of its target, which still holds its old bytes. The next pass
  //     writes it (reported as the write it stood for), and a release restores the backup or
  //     deletes the file, as for any entry; the recorded directories are removed when empty.
  //  5. The missing parents and the target, written atomically.
  //     Stop: the pending entry matches its target; the next pass finds it unchanged and
  //     clears the mark.
  //  Release of every entry not desired (with `unmanage`):
  //  6. The state with those entries marked releasing, synced. Stop: nothing else changed;
  //     the marked entries are no longer re-asserted, and the next pass releases them.
  //  7. Every target restored from its backup (streamed, folder synced) or deleted (folder
  //     synced). Stop: the marked entries and backups are still recorded; the next pass
  //     restores or deletes again.
  //  8. The state without the released entries, synced.
  //     Stop: their backups and applied copies are unnamed; the next pass that changes anything
  //     deletes them.
  //  9. Their backups and applied copies deleted; then empty created directories removed.
  // 10. The state saved (not synced: it only repeats what steps 4 and 8 made durable, or
  //     records what the next pass can find out again).
  // 11. After a pass that changed something: the applied copies and backups no entry of a
  //     cleanly read state names, and the system's temporary files (".tavra-<UUID>", owned by
  //     the state's owner) in the folders the pass wrote, are deleted; each only when older
  //     than `staleTemporaryAge`, so what another apply on the same support folder is writing
  //     (and is about to name) is never touched.
  //
  // A pass with nothing to change does only steps 1 and 10.
  ApplyResult apply(const std::vector<Desired>& desired, bool unmanage, bool dryRun) const;

  // Desired items rebuilt from the applied copies of the managed files (of the given harnesses,
  // or all when absent), in the order of their keys; each item's path is the text of its file's
  // key. Entries whose copy cannot be read, entries being released, and refused entries (see
  // apply()) are left out.
  // Each gets the mode its file was last written with, narrowed to the file's own mode only when
  // that file is root-owned, has one link and holds the copy's bytes; never a set-id bit. Never
  // fails.
  std::vector<Desired> lastApplied(
      const std::optional<std::set<std::string>>& harnessIDs = std::nullopt) const;

  // The largest target, applied copy or state file the applier reads into memory; a larger
  // file is never read so, and a hostile file cannot exhaust memory. A larger target differs
  // from any desired bytes: it is corrected, or taken over with its backup copied a piece at a
  // time (a backup is restored the same way, whatever its size).
  static constexpr std::int64_t maxFileSize = 64 * 1024 * 1024;

  // A temporary file of the atomic write, or a backup or applied copy no entry names, younger
  // than this may belong to a write still under way (another apply on the same support folder):
  // it is never deleted.
  static constexpr std::chrono::minutes staleTemporaryAge{10};

 private:
  // A desired item's file: its canonical path as checked (the file is reached and reported
  // under it), its key, under which its state entry, applied copy and backup are kept, and the
  // applied copy written for it.
  struct Target {
    std::string path;
    FileKey key;
    std::string appliedCopy;
  };

  // The state as loaded (every entry under its key's text), and for each key the spelling under
  // which the state file held its entry where that is not the key's text (a state file from
  // before the keys were normalised).
  struct LoadedState {
    State state;
    std::map<FileKey, std::string> storedUnder;
    // Read and decoded from a state file that is there: what no entry names is not needed.
    bool clean = false;
    // The owner of the state file as read or last saved: the one who makes the applier's files.
    std::optional<std::uint32_t> owner;
  };
  // What a pass has done that its end depends on: whether it changed anything, and the folders
  // it wrote to (where temporaries of killed writes are looked for).
  struct PassRecord {
    bool changed = false;
    std::set<std::string> folders;
  };
  // The files of one state entry, as the applier names them.
  struct EntryFiles {
    std::string appliedCopy;
    std::optional<std::string> backup;
  };

  // The names of the applied copy and backup kept for the file stored under `spelling` (a key's
  // text, or an older state file's spelling of it).
  std::string appliedCopyPath(const std::string& spelling) const;
  std::string backupPath(const std::string& spelling) const;
  // Throws TavraError::io when the state file is there but cannot be read.
  LoadedState load() const;
  // Whether the backups folder holds a backup (or cannot be listed).
  bool holdsBackups() const;
  // Saves `state`; `durable`: synced with the state file's folder. Records the file's owner.
  void save(const State& state, bool durable, LoadedState& loaded) const;
  // An atomic write of the applier's own file that is in place for good once it returns.
  void writeDurably(std::string_view data, const std::string& path, std::uint16_t mode) const;
  // The applied copy and backup of the entry under `key`: the applier's own names for the key
  // (or for the spelling the state file held it under), when the entry records exactly those.
  // Throws TavraError::io naming the recorded path when it records any other file.
  EntryFiles entryFiles(const FileKey& key, const StateEntry& entry,
                        const LoadedState& loaded) const;
  // The directory at `path`, open, made when missing.
  fs::Walk ensureDirectory(const std::string& path, std::uint16_t mode) const;
  // apply(): one desired item, the record of a file found already as desired, the backup of a
  // file taken over, the target's directory (created directories recorded in `state`), and the
  // release pass.
  struct ItemOutcome {
    Action action = Action::unchanged;
    std::optional<fs::FileStatus> left;  // see LeftFiles
    std::optional<std::string> warning;  // what went wrong without stopping the item
  };
  ItemOutcome applyItem(const Desired& item, const Target& target, LoadedState& loaded,
                        PassRecord& pass, Date when, bool dryRun) const;
  void catchUpRecord(const Desired& item, const Target& target, const std::string& wantedHash,
                     std::uint16_t mode, StateEntry& entry, Date when, PassRecord& pass) const;
  // The backup's path, the backup durably in place.
  std::string takeBackup(const Target& target, const applier::FileInfo& current,
                         const LoadedState& loaded) const;
  // Whether the state file as it is now (another apply may have saved it since this pass read
  // it) names a backup for `key`, or cannot tell.
  bool backupNamedNow(const FileKey& key) const;
  // The missing directories above the target `target`, top-down: those its write will create.
  std::vector<std::string> missingParents(const std::string& target) const;
  fs::Walk targetDirectory(const std::string& target, State& state) const;
  void releaseUnwanted(LoadedState& loaded, const std::set<FileKey>& seen,
                       const std::map<FileKey, EntryFiles>& own, bool dryRun, ApplyResult& result,
                       PassRecord& pass) const;
  // The atomic write into the directory of a target (or of the applier's own file), already
  // open.
  std::optional<fs::FileStatus> writeTarget(const fs::FileDescriptor& directory,
                                            const std::string& path, std::string_view data,
                                            std::uint16_t mode) const;
  // The target of a released entry restored or deleted, durably; its backup and copy stay.
  Action release(const std::string& path, const EntryFiles& entry, PassRecord& pass) const;
  // Step 11 of a pass (see apply()).
  void sweep(const PassRecord& pass, const LoadedState& loaded) const;
  void sweepTemporaries(const std::string& folder, fs::Links links, std::uint32_t owner) const;
  void sweepUnnamedCopies() const;
  // lastApplied(): the mode to re-assert the file at `path` with, holding `copy`.
  std::uint16_t reassertedMode(const std::string& path, const StateEntry& entry,
                               std::string_view copy) const;
  // Leaves alone the folders above `inPlace`, the files the pass found in place or wrote, and
  // those the allow-list has no part in.
  void removeEmptyCreatedDirectories(LoadedState& loaded,
                                     const std::vector<FileKey>& inPlace) const;
  // Whether `directory` lies below an allowed folder or on the way to an allowed entry.
  bool mayHaveCreated(const std::string& directory) const;
  Date now() const;

  std::string supportDirectory_;
  PathPolicy pathPolicy_;
  bool setRootOwnership_;
  bool releaseOnlyAllowed_;
  std::shared_ptr<const FileSystem> files_;
  std::shared_ptr<const Clock> clock_;
};

template <>
struct RawValues<FileApplier::Action> {
  using enum FileApplier::Action;
  static constexpr CaseText<FileApplier::Action> table[] = {
      {unchanged, "unchanged"},
      {created, "created"},
      {updated, "updated"},
      {driftCorrected, "driftCorrected"},
      {restoredBackup, "restoredBackup"},
      {removed, "removed"},
      {wouldWrite, "wouldWrite"},
      {wouldRemove, "wouldRemove"},
  };
};

std::ostream& operator<<(std::ostream& out, const FileApplier::Change& change);

}  // namespace tavra
