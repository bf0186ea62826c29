// Applies that create, adopt, update and correct files, and what an apply left at each.
#include "core/apply/file_applier_apply_fixture.h"

namespace tavra::test {
namespace {

// The nested target makes the applier create both missing parents at 0755; the state lists them in
// createdDirectories outer first, "a" before "a/b". The applied copy, state file and applied
// directory are kept private at 0600 and 0700.
TEST_F(FileApplierApplyTest, CreatesFileParentsAppliedCopyAndState) {
  const auto result = apply({item("a/b/c.json", "{}\n", 0640)});
  const std::string path = t.target("a/b/c.json");
  EXPECT_EQ(result.changes, (std::vector<Change>{{path, "h", Action::created}}));
  EXPECT_TRUE(result.errors.empty());

  EXPECT_EQ(readFile(path), "{}\n");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(modeOf(t.target("a")), 0755u);
  EXPECT_EQ(modeOf(t.target("a/b")), 0755u);
  EXPECT_EQ(readFile(t.appliedCopy(path)), "{}\n");
  EXPECT_EQ(modeOf(t.appliedCopy(path)), 0600u);
  EXPECT_EQ(modeOf(supportLayout::appliedDirectory(t.support)), 0700u);
  EXPECT_EQ(modeOf(supportLayout::stateFile(t.support)), 0600u);
  // Nothing stood at the path before, so there is nothing to back up and no backup directory is
  // made.
  EXPECT_FALSE(exists(supportLayout::backupDirectory(t.support)));
  // Ownership is only checked as root, since only root can make files owned by uid 0.
  if (geteuid() == 0) {
    EXPECT_EQ(ownerOf(path), 0u);
    EXPECT_EQ(ownerOf(t.target("a")), 0u);
  }

  const auto state = t.applier().loadState();
  // The fields expected are: harness "h", output "out", the hash of the written bytes, no backup,
  // the applied copy's path, managedSince and lastWritten both at t.now, zero drift corrections
  // and mode 0640.
  const FileApplier::StateEntry expected{
      "h", "out", FileApplier::sha256("{}\n"), std::nullopt, t.appliedCopy(path), t.now, t.now,
      0,   0640};
  EXPECT_EQ(state.entries, (std::map<std::string, FileApplier::StateEntry>{{path, expected}}));
  EXPECT_EQ(state.createdDirectories, (std::vector<std::string>{t.target("a"), t.target("a/b")}));
}

TEST_F(FileApplierApplyTest, UnchangedTouchesNothingInRealAndDryRuns) {
  apply({item("x.json", "1")});
  const auto first = entry("x.json");
  later();
  // Both the real and the dry pass report unchanged. The entry still equals the first one, so a
  // pass with nothing to do does not move lastWritten, even though later() runs before it.
  for (const bool dryRun : {false, true}) {
    const auto result = apply({item("x.json", "1")}, false, dryRun);
    EXPECT_EQ(result.changes, (std::vector<Change>{{t.target("x.json"), "h", Action::unchanged}}));
  }
  EXPECT_EQ(entry("x.json"), first);  // lastWritten included
}

// A file the state does not know is adopted and reported as updated, not created. Its old bytes
// and mode 0640 go to a backup in a 0700 directory, and adopting counts as no drift.
TEST_F(FileApplierApplyTest, AdoptsAnExistingFileWithABackup) {
  const std::string path = t.tree.write("allowed/x.json", "theirs", 0640);
  const auto result = apply({item("x.json", "ours")});
  EXPECT_EQ(result.changes, (std::vector<Change>{{path, "h", Action::updated}}));
  EXPECT_EQ(readFile(path), "ours");
  EXPECT_EQ(readFile(t.backup(path)), "theirs");
  EXPECT_EQ(modeOf(t.backup(path)), 0640u);
  EXPECT_EQ(modeOf(supportLayout::backupDirectory(t.support)), 0700u);
  EXPECT_EQ(entry("x.json").backupPath, t.backup(path));
  EXPECT_EQ(entry("x.json").driftCorrections, 0);
}

// Matching bytes do not spare adoption. The dry run reports wouldWrite and leaves no support
// directory, and the real run still reports updated and takes a backup of "same".
TEST_F(FileApplierApplyTest, AdoptsEvenWhenTheFileAlreadyHoldsTheDesiredBytes) {
  const std::string path = t.tree.write("allowed/x.json", "same", 0644);
  EXPECT_EQ(apply({item("x.json", "same")}, false, true).changes,
            (std::vector<Change>{{path, "h", Action::wouldWrite}}));
  EXPECT_FALSE(exists(t.support));
  EXPECT_EQ(apply({item("x.json", "same")}).changes,
            (std::vector<Change>{{path, "h", Action::updated}}));
  EXPECT_EQ(readFile(t.backup(path)), "same");
}

// With no state file yet, a backup already at the backup path is kept as it is and becomes the
// entry's backup.
TEST_F(FileApplierApplyTest, AnExistingBackupIsNeverOverwritten) {
  const std::string path = t.tree.write("allowed/x.json", "theirs");
  t.write(t.backup(path), "older backup");
  apply({item("x.json", "ours")});
  EXPECT_EQ(readFile(t.backup(path)), "older backup");
  EXPECT_EQ(entry("x.json").backupPath, t.backup(path));
}

// With a state read cleanly, a backup that no entry names is left from a pass that stopped
// before its state named it; the file holds the user's bytes now, and they are what is kept.
TEST_F(FileApplierApplyTest, AnUnnamedBackupBesideACleanStateIsTakenAfresh) {
  // This first pass leaves a cleanly readable state that names only "other", so the stale backup
  // written next belongs to no entry.
  apply({item("other", "1")});
  const std::string path = t.tree.write("allowed/x.json", "theirs now");
  t.write(t.backup(path), "stale");
  apply({item("other", "1"), item("x.json", "ours")});
  EXPECT_EQ(readFile(t.backup(path)), "theirs now");
  // Dropping x.json with the second argument set puts the backup's bytes back. That the file reads
  // "theirs now" shows the backup was retaken from the user's current bytes.
  apply({item("other", "1")}, true);
  EXPECT_EQ(readFile(path), "theirs now");
}

// The file starts with setuid and setgid on (06755). Its backup keeps only the permission bits,
// 0755.
TEST_F(FileApplierApplyTest, BackupOfAnAdoptedFileDropsSetIDBits) {
  const std::string path = t.tree.write("allowed/x", "theirs", 06755);
  apply({item("x", "ours")});
  EXPECT_EQ(modeOf(t.backup(path)), 0755u);
}

// An update keeps managedSince and refreshes the applied copy and hash. It moves lastWritten to
// the new time, and because nobody touched the file it is not counted as drift.
TEST_F(FileApplierApplyTest, UpdatesAnUntouchedManagedFile) {
  apply({item("x.json", "v1")});
  const auto before = entry("x.json");
  later();
  EXPECT_EQ(apply({item("x.json", "v2")}).changes,
            (std::vector<Change>{{t.target("x.json"), "h", Action::updated}}));
  const auto after = entry("x.json");
  EXPECT_EQ(readFile(t.target("x.json")), "v2");
  EXPECT_EQ(readFile(t.appliedCopy(t.target("x.json"))), "v2");
  EXPECT_EQ(after.sha256, FileApplier::sha256("v2"));
  EXPECT_EQ(after.managedSince, before.managedSince);
  EXPECT_EQ(after.lastWritten, t.now);
  EXPECT_EQ(after.driftCorrections, 0);
}

TEST_F(FileApplierApplyTest, DriftIsCorrectedAndCounted) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> tamper;
    std::string desired;
    std::uint16_t mode;
  };
  // Edits, deletion and a chmod on disk all count as drift. So does a change of the desired mode
  // alone, with the file untouched.
  const Case cases[] = {
      {"edited", [](const std::string& p) { test::overwrite(p, "edited"); }, "v1", 0644},
      {"edited while the desired bytes change",
       [](const std::string& p) { test::overwrite(p, "edited"); }, "v2", 0644},
      {"deleted", [](const std::string& p) { unlink(p.c_str()); }, "v1", 0644},
      {"mode changed", [](const std::string& p) { chmod(p.c_str(), 0600); }, "v1", 0644},
      {"desired mode changed", [](const std::string&) {}, "v1", 0600},
  };
  // Each case gets its own ApplierTree, so a count of 1 is that case's alone. The hour added to
  // the clock separates lastWritten from managedSince.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ApplierTree fresh;
    const FileApplier applier = fresh.applier();
    const std::string path = fresh.target("x.json");
    applier.apply({{path, "v1", 0644, "h", "out"}}, false, false);
    const auto before = applier.loadState().entries.at(path);
    c.tamper(path);
    fresh.now += std::chrono::hours(1);
    const auto result = applier.apply({{path, c.desired, c.mode, "h", "out"}}, false, false);
    EXPECT_EQ(result.changes, (std::vector<Change>{{path, "h", Action::driftCorrected}}));
    EXPECT_EQ(readFile(path), c.desired);
    EXPECT_EQ(modeOf(path), c.mode);
    const auto after = applier.loadState().entries.at(path);
    EXPECT_EQ(after.driftCorrections, 1);
    EXPECT_EQ(after.managedSince, before.managedSince);
    EXPECT_EQ(after.lastWritten, fresh.now);
  }
}

// What decides is the disk's bytes against the desired bytes: an edit that already produced the
// new bytes leaves nothing to write.
TEST_F(FileApplierApplyTest, AnEditThatProducedTheDesiredBytesIsUnchanged) {
  apply({item("x.json", "v1")});
  test::overwrite(t.target("x.json"), "v2");
  EXPECT_EQ(apply({item("x.json", "v2")}).changes,
            (std::vector<Change>{{t.target("x.json"), "h", Action::unchanged}}));
}

// With the root-ownership flag, a file handed to uid 65534 is rewritten back to owner 0 and
// reported as updated, not as a drift correction.
TEST_F(FileApplierApplyTest, NonRootOwnerIsRewrittenAsUpdated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (changes a file's owner)";
  apply({item("x.json", "v1")});
  ASSERT_EQ(chown(t.target("x.json").c_str(), 65534, 65534), 0);
  EXPECT_EQ(apply({item("x.json", "v1")}).changes,
            (std::vector<Change>{{t.target("x.json"), "h", Action::updated}}));
  EXPECT_EQ(ownerOf(t.target("x.json")), 0u);
  EXPECT_EQ(entry("x.json").driftCorrections, 0);
  // Without the root-ownership flag the owner does not matter.
  ASSERT_EQ(chown(t.target("x.json").c_str(), 65534, 65534), 0);
  EXPECT_EQ(t.applier(false).apply({item("x.json", "v1")}, false, false).changes,
            (std::vector<Change>{{t.target("x.json"), "h", Action::unchanged}}));
}

// Four items give three changes: "dir" fails because a directory with a file in it sits at its
// path. The two "kept" items share one FileKey, so left holds two entries, "kept" and "new".
TEST_F(FileApplierApplyTest, WhatItLeftIsTheFileOnDiskForEveryItemThatDidNotFail) {
  apply({item("kept", "1")});
  t.tree.write("allowed/dir/x", "in the way");
  const auto result =
      apply({item("kept", "1"), item("new", "2"), item("dir", "3"), item("kept", "1")});
  EXPECT_EQ(result.changes.size(), 3u);
  ASSERT_EQ(result.left.size(), 2u);
  for (const std::string name : {"kept", "new"}) {
    const auto& left = result.left.at(FileKey(t.target(name)));
    ASSERT_TRUE(left) << name;
    struct stat now {};
    ASSERT_EQ(lstat(t.target(name).c_str(), &now), 0);
    EXPECT_EQ(left->inode, now.st_ino) << name;
    EXPECT_EQ(left->size, now.st_size) << name;
    // modified is in nanoseconds, so a file stamped 2 s and 5 ns reads 2000000005.
    EXPECT_EQ(left->modified.count(),
              std::int64_t(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec)
        << name;
  }
  EXPECT_FALSE(result.left.contains(FileKey(t.target("dir")))) << "a failed item leaves nothing";
  // A dry run leaves what it found, and no file where there was none.
  const auto dry = apply({item("kept", "changed"), item("absent", "4")}, false, true);
  ASSERT_TRUE(dry.left.at(FileKey(t.target("kept"))));
  EXPECT_EQ(dry.left.at(FileKey(t.target("kept")))->inode,
            result.left.at(FileKey(t.target("kept")))->inode);
  EXPECT_EQ(dry.left.at(FileKey(t.target("absent"))), std::nullopt);
}

// "two" and "/two" resolve to one target, so each item reports a change while left keeps one
// entry, the file with the later item's bytes "2".
TEST_F(FileApplierApplyTest, TwoSpellingsOfOneFileLeaveOneFileTheLastWritten) {
  const auto result = apply({item("two", "1"), item("/two", "2", 0644, "g")});
  ASSERT_EQ(result.changes.size(), 2u);
  ASSERT_EQ(result.left.size(), 1u);
  const auto& left = result.left.at(FileKey(t.target("two")));
  ASSERT_TRUE(left);
  struct stat now {};
  ASSERT_EQ(lstat(t.target("two").c_str(), &now), 0);
  EXPECT_EQ(left->inode, now.st_ino);
  EXPECT_EQ(readFile(t.target("two")), "2");
}

// The second item for the same path sees the first item's file as managed and reports updated, and
// the state entry ends with its harness "g".
TEST_F(FileApplierApplyTest, TwoItemsForOnePathEachReportAChange) {
  const auto result = apply({item("x", "1"), item("x", "2", 0644, "g")});
  EXPECT_EQ(result.changes, (std::vector<Change>{{t.target("x"), "h", Action::created},
                                                 {t.target("x"), "g", Action::updated}}));
  EXPECT_EQ(entry("x").harnessID, "g");
  EXPECT_EQ(readFile(t.target("x")), "2");
}

}  // namespace

// A state file that no longer decodes forgets which backups its entries named: from then on a
// backup no entry names may be a user's only original, and no later pass deletes it as nobody's.
TEST_F(FileApplierApplyTest, BackupsBesideAStateThatDidNotDecodeAreNeverTakenForNobodys) {
  // Adopting takes "USER" as the backup. Then the state is made unreadable, and the later passes
  // run with x.json left out.
  const std::string path = t.tree.write("allowed/x.json", "USER");
  apply({item("x.json", "ours")});
  t.write(supportLayout::stateFile(t.support), "{ not a state");
  apply({item("other", "1")}, true);
  // Several passes, with the clock moving on, still leave the unnamed backup in place.
  for (const char* version : {"2", "3"}) {
    later();
    apply({item("other", version)}, true);
  }
  EXPECT_EQ(readFile(t.backup(path)), "USER");
  // Taken over again, the file's release brings the user's original back.
  apply({item("other", "3"), item("x.json", "ours again")});
  apply({item("other", "3")}, true);
  EXPECT_EQ(readFile(path), "USER");
}

}  // namespace tavra::test
