#include "tavra/platform/trusted_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/services.h"
#include "support/temp_tree.h"

namespace tavra {
namespace {

constexpr uid_t caller = 501;
constexpr uid_t other = 65534;
const TrustedUsers users{.real = caller, .effective = caller};

fs::FileStatus folder(uid_t owner, mode_t mode) {
  return {.mode = S_IFDIR | mode, .owner = owner};
}

TEST(TrustedFolderTest, AFolderIsJudgedByItsOwnerAndWhoCanWriteInIt) {
  struct Case {
    uid_t owner;
    mode_t mode;
    FolderTrust expected;
  };
  const Case cases[] = {
      {0, 0755, FolderTrust::trusted},
      {caller, 0700, FolderTrust::trusted},
      {caller, 0555, FolderTrust::trusted},
      // Read and search for others leave it trusted; writing does not.
      {0, 0775, FolderTrust::writableByOthers},
      {0, 0757, FolderTrust::writableByOthers},
      {caller, 0722, FolderTrust::writableByOthers},
      // Sticky: shared, but an entry of root's or the caller's stays theirs.
      {0, 01777, FolderTrust::stickyShared},
      {caller, 01770, FolderTrust::stickyShared},
      // Sticky without write for others is simply trusted.
      {0, 01755, FolderTrust::trusted},
      // Another user's folder, whatever its mode.
      {other, 0755, FolderTrust::foreignOwner},
      {other, 0700, FolderTrust::foreignOwner},
      {other, 01777, FolderTrust::foreignOwner},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judgeFolder(folder(c.owner, c.mode), users), c.expected)
        << "owner " << c.owner << " mode " << std::oct << c.mode;
  }
}

TEST(TrustedFolderTest, TheNextComponentCountsOnlyInAStickySharedFolder) {
  const fs::FileStatus ofRoot = folder(0, 0755);
  const fs::FileStatus ofCaller = folder(caller, 0755);
  const fs::FileStatus ofOther = folder(other, 0755);
  for (const fs::FileStatus& next : {ofRoot, ofCaller, ofOther}) {
    EXPECT_TRUE(trustsNext(FolderTrust::trusted, next, users));
    EXPECT_FALSE(trustsNext(FolderTrust::foreignOwner, next, users));
    EXPECT_FALSE(trustsNext(FolderTrust::writableByOthers, next, users));
  }
  EXPECT_TRUE(trustsNext(FolderTrust::stickyShared, ofRoot, users));
  EXPECT_TRUE(trustsNext(FolderTrust::stickyShared, ofCaller, users));
  EXPECT_FALSE(trustsNext(FolderTrust::stickyShared, ofOther, users));
}

// Root, and each of the real and the effective user (a set-uid run trusts both).
TEST(TrustedFolderTest, TheTrustedUsersAreRootAndTheRealAndEffectiveUser) {
  const TrustedUsers setUid{.real = caller, .effective = 600};
  for (const uid_t owner : {uid_t(0), caller, uid_t(600)}) EXPECT_TRUE(setUid.trusts(owner));
  EXPECT_FALSE(setUid.trusts(other));
  EXPECT_EQ(judgeFolder(folder(600, 0755), setUid), FolderTrust::trusted);
  EXPECT_EQ(judgeFolder(folder(600, 0755), users), FolderTrust::foreignOwner);

  const TrustedUsers running = runningUsers();
  EXPECT_EQ(running.real, ::getuid());
  EXPECT_EQ(running.effective, ::geteuid());
}

// A folder this process makes is its own and, with the mode set, closed to others.
TEST(TrustedFolderTest, AFolderOfThisProcessIsTrustedUntilOthersMayWriteInIt) {
  const test::TempTree tree;
  const std::string path = tree.mkdir("own");
  std::error_code error;
  const auto judge = [&](mode_t mode) {
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    const std::optional<fs::FileStatus> status =
        test::files()->status(path, fs::Links::notFinal, error);
    EXPECT_TRUE(status) << error.message();
    return status ? judgeFolder(*status, runningUsers()) : FolderTrust::foreignOwner;
  };
  EXPECT_EQ(judge(0755), FolderTrust::trusted);
  EXPECT_EQ(judge(0777), FolderTrust::writableByOthers);
  EXPECT_EQ(judge(01777), FolderTrust::stickyShared);
}

}  // namespace
}  // namespace tavra
