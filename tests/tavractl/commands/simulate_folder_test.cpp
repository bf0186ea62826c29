// The output folder of `simulate`: its path and how a report made there is rewritten.
#include "commands/simulate_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "errors.h"

#include "support/temp_tree.h"

#include "support/services.h"
#include "support/thrown.h"

namespace tavra::test {
namespace {

using namespace ctl;

// A relative argument is resolved against the current working directory, and every path is
// normalised: "." and ".." steps go, as do doubled and trailing slashes, so "./a/../sim//" gives
// cwd + "/sim". "/.." stays "/" because the root has no parent. below() joins an absolute path
// under the output folder, except under "/", where "/etc/x" comes back unchanged rather than as
// "//etc/x".
TEST(SimulateFolderTest, OutputFolderIsAbsoluteAndNormalised) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(outputFolder(*test::files(), "sim"), cwd + "/sim");
  EXPECT_EQ(outputFolder(*test::files(), "sim/"), cwd + "/sim");
  EXPECT_EQ(outputFolder(*test::files(), "./a/../sim//"), cwd + "/sim");
  EXPECT_EQ(outputFolder(*test::files(), "/tmp/sim/"), "/tmp/sim");
  EXPECT_EQ(outputFolder(*test::files(), "/tmp/./x/../sim"), "/tmp/sim");
  EXPECT_EQ(outputFolder(*test::files(), "/"), "/");
  EXPECT_EQ(outputFolder(*test::files(), "/.."), "/");
  EXPECT_EQ(below("/tmp/sim", "/etc/x"), "/tmp/sim/etc/x");
  EXPECT_EQ(below("/", "/etc/x"), "/etc/x");
}

// Who may have made the folders on the way to the output folder and below it: root or a user
// given, and nobody else may write there, except in a sticky folder above the output folder.
TEST(SimulateFolderTest, AFolderIsUsedOnlyWhenNobodyElseCanWriteOnTheWay) {
  // chmod, and chown to another owner, need an effective user id of 0, so anyone else skips the
  // test rather than failing it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the folders are given to another owner";
  // Each case alters a fresh tree through prepare and passes users to openSimulationFolder.
  // refused names the folder that the refusal must point at.
  struct Case {
    std::string name;
    std::function<void(const TempTree&)> prepare;
    TrustedUsers users;
    std::string refused;  // relative to the tree; empty when the folder is used
  };
  // The folder is created first, since most cases change a folder the fresh tree does not have
  // yet; otherwise p/sim is made by openSimulationFolder itself.
  const auto chmodAt = [](const TempTree& tree, const std::string& path, mode_t mode) {
    std::filesystem::create_directories(tree.path(path));
    ::chmod(tree.path(path).c_str(), mode);
  };
  // Hands the folder to user and group 65534, an owner other than the test, which runs as
  // effective user 0.
  const auto chownAt = [](const TempTree& tree, const std::string& path) {
    std::filesystem::create_directories(tree.path(path));
    ::chown(tree.path(path).c_str(), 65534, 65534);
  };
  // Mode 01777 is accepted on the parent but refused on the output folder itself. 0775 is refused
  // because the group can write. A folder of another owner is refused unless users gives that
  // owner as the real user. The checks also reach folders deep below p/sim, where 0757 lets
  // everybody write.
  const std::vector<Case> cases = {
      {"Fresh", [](const TempTree&) {}, {}, ""},
      {"StickyParent", [&](const TempTree& t) { chmodAt(t, "p", 01777); }, {}, ""},
      {"GroupWritableParent", [&](const TempTree& t) { chmodAt(t, "p", 0775); }, {}, "p"},
      {"StickyOutputFolder", [&](const TempTree& t) { chmodAt(t, "p/sim", 01777); }, {}, "p/sim"},
      {"AnotherUsersParent", [&](const TempTree& t) { chownAt(t, "p"); }, {}, "p"},
      {"TheRunningUsersParent",
       [&](const TempTree& t) { chownAt(t, "p"); },
       {.real = 65534, .effective = 0},
       ""},
      {"AnotherUsersCatalogFolder",
       [&](const TempTree& t) { chownAt(t, "p/sim/Library/Application Support/Tavra/catalog"); },
       {},
       "p/sim/Library/Application Support/Tavra/catalog"},
      {"PreferencesWritableByAll",
       [&](const TempTree& t) { chmodAt(t, "p/sim/Library/Managed Preferences", 0757); },
       {},
       "p/sim/Library/Managed Preferences"},
  };
  // A new TempTree for each case keeps one case's modes and owners out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    c.prepare(tree);
    const std::string folder = tree.path("p/sim");
    // The refusal starts with "--out x: " (the argument as given), then the absolute path of the
    // refused folder and a space; the reason after that is not compared here.
    if (!c.refused.empty()) {
      const std::string refusal = thrownText<ValidationError>(
          [&] { openSimulationFolder(test::files(), folder, "x", c.users); });
      EXPECT_TRUE(refusal.starts_with("--out x: " + tree.path(c.refused) + " ")) << refusal;
      continue;
    }
    // On success, the returned FileSystem writes inside the folder but throws fs::WriteError for
    // p/outside, a sibling of the output folder.
    const std::shared_ptr<const FileSystem> inside =
        openSimulationFolder(test::files(), folder, "x", c.users);
    // Opening made Library/Managed Preferences, and in the Fresh case also p and p/sim above it.
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/Library/Managed Preferences"));
    inside->writeAtomically(folder + "/Library/file", "x", {});
    EXPECT_TRUE(exists(folder + "/Library/file"));
    EXPECT_THROW(inside->writeAtomically(tree.path("p/outside"), "x", {}), fs::WriteError);
  }
}

// Every folder below the output folder is checked, however deep and whether or not the
// simulation names it, but no link there is entered; a tree larger than the limits is refused
// rather than walked to its end.
TEST(SimulateFolderTest, TheWholeTreeBelowIsCheckedWithinItsLimits) {
  // limits bound the walk. opened names a folder that is given mode after the tree is built. why
  // is the exact text that follows the refused path.
  struct Case {
    std::string name;
    SimulationFolderLimits limits;
    std::string opened;  // given `mode`, relative to the output folder; empty for none
    mode_t mode;
    std::string refused;  // relative to the output folder; "." for the folder itself
    std::string why;
  };
  // Only refusals for size carry this ending; refusals for writable folders do not.
  const std::string notOwn = "; simulate needs a folder of its own";
  // The tree built below has nine folders (a, a/b, a/b/c, wide and wide/1 to wide/5), at most
  // three levels, and thirteen entries (the nine folders, f1 to f3 and the link away). Limits of
  // exactly 3, 9 and 13 pass, so a limit may be reached; one less on any of them is refused.
  const std::vector<Case> cases = {
      {"Passes", {}, "", 0, "", ""},
      {"AtTheLimits", {.depth = 3, .folders = 9, .entries = 13}, "", 0, "", ""},
      {"ADeepFolderOpenToOthers", {}, "a/b/c", 0777, "a/b/c", "can be written by other users"},
      {"AStickyFolder", {}, "wide/3", 01777, "wide/3", "can be written by other users"},
      {"TooDeep", {.depth = 2}, "", 0, "a/b/c", "lies more than 2 folders deep" + notOwn},
      {"TooManyFolders", {.folders = 8}, "", 0, ".", "holds more than 8 folders" + notOwn},
      {"TooManyEntries", {.entries = 12}, "", 0, ".", "holds more than 12 entries" + notOwn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const std::string folder = tree.mkdir("sim");
    // 9 folders, 3 levels deep, and 13 entries with the files and the link.
    tree.mkdir("sim/a/b/c");
    for (const char* wide : {"1", "2", "3", "4", "5"}) tree.mkdir(std::string("sim/wide/") + wide);
    for (const char* file : {"f1", "f2", "f3"}) tree.write(std::string("sim/") + file, "x");
    // Beyond the link lies what would be refused, and more than any limit here allows.
    tree.mkdir("elsewhere/1/2/3/4/5/6/7/8/9/10");
    ASSERT_EQ(::chmod(tree.path("elsewhere/1").c_str(), 0777), 0);
    std::filesystem::create_directory_symlink(tree.path("elsewhere"), tree.path("sim/away"));
    // chmod after mkdir sets exactly c.mode, whatever the umask. The sticky bit in 01777 does not
    // make a folder below the output folder acceptable.
    if (!c.opened.empty()) {
      ASSERT_EQ(::chmod((folder + "/" + c.opened).c_str(), c.mode), 0);
    }

    const auto open = [&] {
      return openSimulationFolder(test::files(), folder, "x", runningUsers(), c.limits);
    };
    // The check comes before anything is made: the text matches exactly and no Library folder
    // exists afterwards.
    if (!c.refused.empty()) {
      const std::string shown = c.refused == "." ? folder : folder + "/" + c.refused;
      EXPECT_EQ(thrownText<ValidationError>(open), "--out x: " + shown + " " + c.why);
      EXPECT_FALSE(exists(folder + "/Library"));
      continue;
    }
    open();
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/Library/Managed Preferences"));
  }
}

// A path is the root both when its text normalises to "/" and when it is a link leading there. The
// temporary tree is not the root, and a path that does not exist yet gives false rather than an
// error.
TEST(SimulateFolderTest, TheRootIsKnownByItsTextAndThroughLinks) {
  TempTree tree;
  std::filesystem::create_directory_symlink("/", tree.path("root"));
  EXPECT_TRUE(isFileSystemRoot(*test::files(), "/"));
  EXPECT_TRUE(isFileSystemRoot(*test::files(), tree.path("root")));
  EXPECT_FALSE(isFileSystemRoot(*test::files(), tree.root()));
  EXPECT_FALSE(isFileSystemRoot(*test::files(), tree.path("not yet")));
}

// rewriteForMac takes the output folder off output paths, change paths and error texts, in both
// the /tmp/sim and /private/tmp/sim spellings. It cuts only at a path boundary, so /tmp/sim2 is
// kept. A change path that is the folder itself stays whole, but in an error text the bare folder
// is removed, leaving "and : end". Warnings, harness errors and fragment errors are left as they
// were.
TEST(SimulateFolderTest, ReportOfAFolderUnderTmpReadsAsOnAMac) {
  StatusReport report;
  report.harnesses = {{"codex",
                       StatusReport::HarnessState::managed,
                       {},
                       {"/tmp/sim/etc/codex/requirements.toml", "/tmp/sim2/etc/x", "/other/y"},
                       {"kept /tmp/sim/warning"},
                       {"kept /tmp/sim/error"}}};
  report.changes = {
      {"/private/tmp/sim/etc/codex/requirements.toml", "codex", FileApplier::Action::created},
      {"/tmp/sim/Library/x.json", "codex", FileApplier::Action::updated},
      {"/private/tmp/sim", "codex", FileApplier::Action::removed}};
  report.errors = {
      "/private/tmp/sim/etc/a: io: cannot write /private/tmp/sim/etc/a: Permission denied",
      "/tmp/sim/etc/b: path not allowed: /tmp/sim/etc/b", "/tmp/sim2/c and /tmp/sim: end"};
  report.fragmentErrors = {{"d", "/tmp/sim/x"}};

  rewriteForMac(report, "/tmp/sim");
  EXPECT_EQ(report.harnesses[0].outputs, (std::vector<std::string>{"/etc/codex/requirements.toml",
                                                                   "/tmp/sim2/etc/x", "/other/y"}));
  EXPECT_EQ(report.harnesses[0].warnings, std::vector<std::string>{"kept /tmp/sim/warning"});
  EXPECT_EQ(report.harnesses[0].errors, std::vector<std::string>{"kept /tmp/sim/error"});
  EXPECT_EQ(report.changes[0].path, "/etc/codex/requirements.toml");
  EXPECT_EQ(report.changes[1].path, "/Library/x.json");
  EXPECT_EQ(report.changes[2].path, "/private/tmp/sim");
  EXPECT_EQ(report.errors, (std::vector<std::string>{
                               "/etc/a: io: cannot write /etc/a: Permission denied",
                               "/etc/b: path not allowed: /etc/b", "/tmp/sim2/c and : end"}));
  EXPECT_EQ(report.fragmentErrors.at("d"), "/tmp/sim/x");
}

// A domain becomes its file name by adding ".plist". The empty name, ".", "..", a name with a
// slash and a name with an embedded NUL all throw; the three-character std::string keeps that NUL.
TEST(SimulateFolderTest, FragmentFileNames) {
  EXPECT_EQ(fragmentFileName("com.zelkorandin.tavra.policy.team"),
            "com.zelkorandin.tavra.policy.team.plist");
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."),
                                 std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_THROW(fragmentFileName(bad), std::runtime_error);
  }
}

}  // namespace
}  // namespace tavra::test
