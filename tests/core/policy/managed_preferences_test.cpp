/*
 * Tests ManagedPreferences, which reads property-list files from one preferences folder.
 * fragments() scans the folder for files named as policy fragments and sorts each one into
 * fragments, disabled domains or a per-domain error message. read() and exists() look at a single
 * domain's file, and settings() reads the settings domain or falls back to defaults. Each test
 * builds its files under "prefs" in a TempTree and builds a reader with or without the root-owner
 * check. The reader goes through the test file system, a fault-injecting wrapper or a confined
 * one, and tests that need root skip otherwise.
 */
#include "tavra/managed_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "support/faulty_file_system.h"
#include "support/services.h"
#include "support/temp_tree.h"
#include "tavra/error.h"
#include "tavra/platform/confined_file_system.h"

namespace tavra {
namespace {

// A uid other than 0. chown uses it to give a file an owner that the root-owner check must refuse,
// which only a test running as root can do.
constexpr uid_t kNobody = 65534;

// Wraps a body in the XML prolog, doctype and plist element, so a test supplies only the root
// value; plist("<array/>") gives a file whose root is an empty array.
std::string plist(std::string_view body) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n") +
         std::string(body) + "\n</plist>\n";
}

// A fragment payload configuring one output of one harness.
std::string fragmentPlist(std::string_view extra = "") {
  // `extra` goes first inside the root dictionary, so tests can add keys such as Enabled, Priority
  // or Description beside the same Harnesses entry; every fragment built here parses to
  // harnesses["claude"]["settings"] == {model: opus}.
  return plist(std::string("<dict>") + std::string(extra) +
               "<key>Harnesses</key><dict><key>claude</key><dict><key>settings</key>"
               "<dict><key>model</key><string>opus</string></dict></dict></dict></dict>");
}

// Fragment files are named this prefix plus the suffix plus ".plist"; the scan reports the suffix
// as the fragment id and the whole domain as sourceDomain and as the key in errors.
std::string domainOf(std::string_view name) {
  return "com.zelkorandin.tavra.policy." + std::string(name);
}

class ManagedPreferencesTest : public ::testing::Test {
 protected:
  // A fragment file for `name` (the domain suffix) in the preferences folder.
  std::string writeFragment(std::string_view name, std::string_view extra = "") {
    // Returns the written file's full path, which the root-only tests pass to chown and chmod.
    return tree.write("prefs/" + domainOf(name) + ".plist", fragmentPlist(extra));
  }
  // With requireRootOwned a refused file becomes an error in a scan, makes read() throw
  // TavraError, and makes settings() give the defaults.
  ManagedPreferences reader(bool requireRootOwned) const {
    return ManagedPreferences(tree.path("prefs"), requireRootOwned, test::files());
  }
  // Uses the effective uid, since chown to another owner and files owned by uid 0 both need it to
  // be 0.
  static bool isRoot() { return ::geteuid() == 0; }

  // Each test gets its own temporary tree; every path below is relative to it.
  test::TempTree tree;
};

TEST_F(ManagedPreferencesTest, PathIsPlainConcatenation) {
  // path() joins folder, "/", domain and ".plist" without normalizing, so a folder ending in "/"
  // yields a doubled slash.
  EXPECT_EQ(ManagedPreferences("/Library/Managed Preferences", true, test::files()).path("com.x"),
            "/Library/Managed Preferences/com.x.plist");
  EXPECT_EQ(ManagedPreferences("/a/", false, test::files()).path("d"), "/a//d.plist");
}

// A missing folder is no error: an empty scan, default settings, nullopt from read and false from
// exists.
TEST_F(ManagedPreferencesTest, MissingDirectoryGivesEmptyScanAndDefaults) {
  const ManagedPreferences missing(tree.path("nowhere"), true, test::files());
  EXPECT_EQ(missing.fragments(), ManagedPreferences::FragmentScan());
  EXPECT_EQ(missing.settings(), TavraSettings());
  EXPECT_EQ(missing.read("com.zelkorandin.tavra"), std::nullopt);
  EXPECT_FALSE(missing.exists("com.zelkorandin.tavra"));
}

// A status that cannot be taken is no missing file: read as one, a passing I/O error would look
// like a policy that was taken away, and a complete pass would release every managed file.
TEST_F(ManagedPreferencesTest, AnIOErrorIsNeverTakenForAMissingFile) {
  writeFragment("a");
  const auto files = std::make_shared<test::FaultyFileSystem>(test::files());
  const ManagedPreferences failing(tree.path("prefs"), false, files);

  // Arming call 1 fails the folder's own status; fragments() throws instead of treating the folder
  // as absent.
  files->arm(test::FaultyFileSystem::Call::status, 1, test::FaultyFileSystem::Fault::ioError);
  EXPECT_THROW(failing.fragments(), std::system_error);  // the directory's own status

  // Call 2 is the one fragment file. Its failure stays local: the file is left out of fragments
  // and its domain gets the system's text for the I/O error.
  files->arm(test::FaultyFileSystem::Call::status, 2, test::FaultyFileSystem::Fault::ioError);
  const auto scan = failing.fragments();  // the fragment file's status
  EXPECT_TRUE(scan.fragments.empty());
  EXPECT_EQ(
      scan.errors.at(domainOf("a")),
      "cannot read " + tree.path("prefs/" + domainOf("a") + ".plist") + ": Input/output error");

  // read() has no error map to fill, so a failed status of its one file throws as well.
  files->arm(test::FaultyFileSystem::Call::status, 1, test::FaultyFileSystem::Fault::ioError);
  EXPECT_THROW(failing.read(domainOf("a")), std::system_error);
  // Once disarmed, the same reader finds the fragment again, so no earlier failure was kept.
  files->disarm();
  EXPECT_EQ(failing.fragments().fragments.size(), 1u);
}

TEST_F(ManagedPreferencesTest, ReadGivesTheRootValueOfAnyKind) {
  // The root here is an array; read() returns whatever root value the file has, while the fragment
  // scan demands a dictionary.
  tree.write("prefs/a.plist", plist("<array><integer>1</integer><true/></array>"));
  const auto value = reader(false).read("a");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Value(Value::Array{Value(1), Value(true)}));
  EXPECT_TRUE(reader(false).exists("a"));
  EXPECT_EQ(reader(false).read("b"), std::nullopt);
}

TEST_F(ManagedPreferencesTest, ReadPassesTheReadersErrorOn) {
  // read() lets the parser's Value::ReadError through instead of turning it into nullopt.
  tree.write("prefs/bad.plist", "this is no property list");
  EXPECT_THROW(reader(false).read("bad"), Value::ReadError);
}

TEST_F(ManagedPreferencesTest, ScanKeepsOnlyFragmentNamesInByteOrder) {
  // Written out of order, so the result shows the scan sorts.
  writeFragment("b");
  writeFragment("a");
  writeFragment("B");
  // Each name misses the pattern one way: text after ".plist", the settings domain, an upper-case
  // prefix, an upper-case extension, another domain, and "policyx" without the dot. None is a
  // plist, so any that was taken up would show in errors.
  for (const char* other :
       {"com.zelkorandin.tavra.policy.a.plist.bak", "com.zelkorandin.tavra.plist",
        "COM.zelkorandin.tavra.policy.a.plist", "com.zelkorandin.tavra.policy.c.PLIST",
        "org.example.plist", "com.zelkorandin.tavra.policyx.plist"}) {
    tree.write(std::string("prefs/") + other, "not a plist");
  }
  // A matching file in a subfolder is not found: the scan does not descend.
  tree.write("prefs/sub/" + domainOf("nested") + ".plist", fragmentPlist());

  const auto scan = reader(false).fragments();
  std::vector<std::string> ids;
  for (const auto& fragment : scan.fragments) ids.push_back(fragment.id);
  // Byte order puts upper case first: 'B' (0x42) sorts before 'a' (0x61).
  ASSERT_EQ(ids, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(scan.errors.empty());
  EXPECT_TRUE(scan.disabled.empty());
  // After sorting, index 1 is "a".
  EXPECT_EQ(scan.fragments[1].sourceDomain, domainOf("a"));
}

// The files of one scan share one read buffer: each still comes out whole, a short file after a
// long one and a long one after a short one.
TEST_F(ManagedPreferencesTest, EveryFileOfAScanIsReadWhole) {
  const std::string longText(5000, 'x');
  writeFragment("a-short");
  // The long fragment sorts second, between two short ones, so a short file follows a long one and
  // a long one follows a short one.
  writeFragment("b-long", "<key>Description</key><string>" + longText + "</string>");
  writeFragment("c-short");
  writeFragment("d-empty-description", "<key>Description</key><string></string>");
  const auto scan = reader(false).fragments();
  ASSERT_EQ(scan.fragments.size(), 4u);
  EXPECT_TRUE(scan.errors.empty());
  EXPECT_EQ(scan.fragments[1].description, longText);
  // Every file must still parse to the same harness entry, which would not hold if a read kept
  // bytes of a longer earlier file or cut a file short.
  for (const auto& fragment : scan.fragments) {
    EXPECT_EQ(fragment.harnesses.at("claude").at("settings"),
              Value(Value::Object{{"model", "opus"}}))
        << fragment.id;
  }
}

TEST_F(ManagedPreferencesTest, EachDomainLandsInOneFieldAndBadFilesDoNotStopTheScan) {
  // Enabled set to false puts the domain in disabled, not in fragments or errors.
  writeFragment("a-off", "<key>Enabled</key><false/>");
  // A string where an integer is required makes the whole fragment an error, not a fragment with a
  // default priority.
  writeFragment("b-bad", "<key>Priority</key><string>ten</string>");
  tree.write("prefs/" + domainOf("c-junk") + ".plist", "junk");
  // Well-formed, but its root is an array.
  tree.write("prefs/" + domainOf("d-array") + ".plist", plist("<array/>"));
  writeFragment("e-good", "<key>Priority</key><integer>3</integer>");
  // An empty Harnesses dictionary plus a date-valued key of no known meaning is still accepted.
  tree.write("prefs/" + domainOf("f-date") + ".plist",
             plist("<dict><key>Harnesses</key><dict/><key>When</key>"
                   "<date>2024-05-06T07:08:09Z</date></dict>"));

  const auto scan = reader(false).fragments();
  // Six files, each in one field: one disabled, two fragments, three errors.
  EXPECT_EQ(scan.disabled, (std::vector<std::string>{domainOf("a-off")}));
  ASSERT_EQ(scan.fragments.size(), 2u);
  EXPECT_EQ(scan.fragments[0].id, "e-good");
  EXPECT_EQ(scan.fragments[0].priority, 3);
  EXPECT_EQ(scan.fragments[1].id, "f-date");
  ASSERT_EQ(scan.errors.size(), 3u);
  EXPECT_EQ(scan.errors.at(domainOf("b-bad")),
            "policy fragment: " + domainOf("b-bad") + ": Priority must be an integer");
  EXPECT_EQ(scan.errors.at(domainOf("d-array")),
            "policy fragment: " + domainOf("d-array") + ": root is not a dictionary");
  // The parser's message for junk is not pinned, only that there is one.
  EXPECT_FALSE(scan.errors.at(domainOf("c-junk")).empty());
}

TEST_F(ManagedPreferencesTest, DatesOfAnyFourDigitYearKeepFragmentsAndSettings) {
  // "Never expires" and other dates far from today: no error, no reset to the defaults.
  writeFragment("far",
                "<key>Until</key><date>9999-12-31T23:59:59Z</date>"
                "<key>Since</key><date>1900-01-01T00:00:00Z</date>");
  // The settings file carries a far-past date too; dryRun staying true shows the file was used
  // rather than replaced by defaults.
  tree.write("prefs/com.zelkorandin.tavra.plist",
             plist("<dict><key>DryRun</key><true/>"
                   "<key>Until</key><date>0001-01-01T00:00:00Z</date></dict>"));
  const auto scan = reader(false).fragments();
  EXPECT_TRUE(scan.errors.empty());
  ASSERT_EQ(scan.fragments.size(), 1u);
  EXPECT_EQ(scan.fragments[0].id, "far");
  EXPECT_TRUE(reader(false).settings().dryRun);
}

TEST_F(ManagedPreferencesTest, DanglingLinkCountsAsNoFile) {
  // A link to a missing target counts as no file with and without the owner check: no fragment, no
  // error, exists() false.
  tree.mkdir("prefs");
  std::filesystem::create_symlink(tree.path("missing.plist"),
                                  tree.path("prefs/" + domainOf("gone") + ".plist"));
  for (bool check : {true, false}) {
    EXPECT_EQ(reader(check).fragments(), ManagedPreferences::FragmentScan()) << check;
    EXPECT_FALSE(reader(check).exists(domainOf("gone")));
  }
}

// A folder read through a file system that follows no link (the simulation's, confined to its
// folder) skips a link that leads nowhere just the same, wherever it pointed; a link that leads
// to a file is not followed there, and is reported.
TEST_F(ManagedPreferencesTest, DanglingLinkCountsAsNoFileWhereNoLinkIsFollowed) {
  tree.mkdir("prefs");
  const std::string prefs = tree.path("prefs");
  const auto link = [&](const std::string& target, std::string_view name) {
    std::filesystem::create_symlink(target, prefs + "/" + domainOf(name) + ".plist");
  };
  // Four dangling links: absolute to outside the folder, absolute inside it, relative, and one
  // naming itself.
  link(tree.path("missing.plist"), "outside");
  link(prefs + "/missing.plist", "inside");
  link("missing.plist", "relative");
  link(prefs + "/" + domainOf("loop") + ".plist", "loop");
  // The folder is opened without following links, and its handle and path go to
  // ConfinedFileSystem, which the reader then uses for every file access.
  fs::Walk folder = test::files()->openDirectory(prefs, fs::Links::never);
  ASSERT_TRUE(folder);
  const auto confined = std::make_shared<const ConfinedFileSystem>(
      test::files(), std::move(folder.directory), std::vector<std::string>{prefs});
  const ManagedPreferences reader(prefs, false, confined);
  EXPECT_EQ(reader.fragments(), ManagedPreferences::FragmentScan());
  for (const char* name : {"outside", "inside", "relative", "loop"}) {
    EXPECT_EQ(reader.read(domainOf(name)), std::nullopt) << name;
  }

  const std::string target = tree.write("elsewhere/target.plist", fragmentPlist());
  // A link to an existing file is not followed here either, but unlike the dangling ones it
  // becomes an error, with no reason text after the path.
  link(target, "live");
  const ManagedPreferences::FragmentScan scan = reader.fragments();
  EXPECT_TRUE(scan.fragments.empty());
  EXPECT_EQ(
      scan.errors,
      (std::map<std::string, std::string, std::less<>>{
          {domainOf("live"), "io: cannot read " + prefs + "/" + domainOf("live") + ".plist"}}));
}

// A link that leads to itself leads nowhere, like a dangling one: no file, no error (a link loop
// at the folder itself is no folder either).
TEST_F(ManagedPreferencesTest, LinkLoopCountsAsNoFile) {
  tree.mkdir("prefs");
  const std::string loop = tree.path("prefs/" + domainOf("loop") + ".plist");
  // A link naming itself cannot be resolved, and that counts as an absent file, not an error.
  std::filesystem::create_symlink(loop, loop);
  for (bool check : {true, false}) {
    EXPECT_EQ(reader(check).fragments(), ManagedPreferences::FragmentScan()) << check;
    EXPECT_EQ(reader(check).read(domainOf("loop")), std::nullopt) << check;
    EXPECT_FALSE(reader(check).exists(domainOf("loop")));
  }
  // A folder path that is a self-link gives an empty scan rather than an exception.
  std::filesystem::create_symlink(tree.path("cycle"), tree.path("cycle"));
  EXPECT_EQ(ManagedPreferences(tree.path("cycle"), true, test::files()).fragments(),
            ManagedPreferences::FragmentScan());
}

TEST_F(ManagedPreferencesTest, LinkIsRefusedWithTheCheckAndFollowedWithout) {
  const std::string target = tree.write("elsewhere/target.plist", fragmentPlist());
  tree.mkdir("prefs");
  const std::string link = tree.path("prefs/" + domainOf("team") + ".plist");
  std::filesystem::create_symlink(target, link);

  // With the check a link is refused as not a regular file, even though its target is a valid
  // fragment.
  const auto checked = reader(true).fragments();
  EXPECT_TRUE(checked.fragments.empty());
  EXPECT_EQ(checked.errors.at(domainOf("team")),
            "policy fragment: " + link + " is not a root-owned regular file; ignored");

  const auto unchecked = reader(false).fragments();
  ASSERT_EQ(unchecked.fragments.size(), 1u);
  EXPECT_EQ(unchecked.fragments[0].id, "team");
  // exists() still reports the link under the check, so exists() does not apply the owner rule.
  EXPECT_TRUE(reader(true).exists(domainOf("team")));
}

TEST_F(ManagedPreferencesTest, FolderNamedLikeAFragment) {
  const std::string folder = tree.mkdir("prefs/" + domainOf("dir") + ".plist");
  EXPECT_EQ(reader(true).fragments().errors.at(domainOf("dir")),
            "policy fragment: " + folder + " is not a root-owned regular file; ignored");
  // Without the check a folder reaches the read step and fails there.
  EXPECT_EQ(reader(false).fragments().errors.at(domainOf("dir")), "io: cannot read " + folder);
}

TEST_F(ManagedPreferencesTest, FifoNamedLikeAFragmentIsNotWaitedOn) {
  tree.mkdir("prefs");
  const std::string fifo = tree.path("prefs/" + domainOf("pipe") + ".plist");
  // Opening a FIFO for reading blocks until a writer comes, so a reader that opened it would hang
  // this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(reader(false).fragments().errors.at(domainOf("pipe")), "io: cannot read " + fifo);
  EXPECT_EQ(reader(true).fragments().errors.at(domainOf("pipe")),
            "policy fragment: " + fifo + " is not a root-owned regular file; ignored");
}

TEST_F(ManagedPreferencesTest, RootOwnedFilesAreReadWithTheCheck) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the files must be owned by uid 0";
  writeFragment("team");
  const auto scan = reader(true).fragments();
  ASSERT_EQ(scan.fragments.size(), 1u);
  EXPECT_TRUE(scan.errors.empty());
}

TEST_F(ManagedPreferencesTest, FilesOfAnotherOwnerAreRefusedWithTheCheck) {
  if (!isRoot()) GTEST_SKIP() << "needs root: chown to another user";
  const std::string file = writeFragment("team");
  // Owner and group both become the non-root uid.
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  const auto scan = reader(true).fragments();
  EXPECT_TRUE(scan.fragments.empty());
  EXPECT_EQ(scan.errors.at(domainOf("team")),
            "policy fragment: " + file + " is not a root-owned regular file; ignored");
  // read() under the check throws for a refused file instead of returning nullopt.
  EXPECT_THROW(reader(true).read(domainOf("team")), TavraError);
  // Without the check the owner does not matter, nor do the permission bits.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(reader(false).fragments().fragments.size(), 1u);
}

TEST_F(ManagedPreferencesTest, OnlyTheOwnerIsChecked) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the files must be owned by uid 0";
  const std::string file = writeFragment("team");
  // The owner stays root while the group is another and the file is world-writable; only the owner
  // uid decides.
  ASSERT_EQ(::chown(file.c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(reader(true).fragments().fragments.size(), 1u);
}

TEST_F(ManagedPreferencesTest, UnlistableDirectoryThrows) {
  // "prefs" is a regular file, so listing fails and throws, unlike a missing folder.
  tree.write("prefs", "a file, not a folder");
  EXPECT_THROW(reader(false).fragments(), std::system_error);
}

TEST_F(ManagedPreferencesTest, SettingsAreReadFromTheSettingsDomain) {
  tree.write("prefs/com.zelkorandin.tavra.plist",
             plist("<dict><key>ReapplyInterval</key><integer>30</integer>"
                   "<key>CatalogRefreshInterval</key><real>600</real>"
                   "<key>CatalogURL</key><string>file:///Users/Shared/catalog.json</string>"
                   "<key>DryRun</key><string>yes</string>"
                   "<key>DisabledHarnesses</key><array><string>codex</string>"
                   "<string>codex</string></array></dict>"));
  const TavraSettings settings = reader(false).settings();
  // The test expects a ReapplyInterval of 30 to come back as 60.
  EXPECT_EQ(settings.reapplyInterval, 60);
  // A real is accepted for this interval.
  EXPECT_EQ(settings.catalogRefreshInterval, 600);
  EXPECT_EQ(settings.catalogURL.text(), "file:///Users/Shared/catalog.json");
  // The string "yes" is taken as true.
  EXPECT_TRUE(settings.dryRun);
  // The duplicate "codex" is kept once.
  EXPECT_EQ(settings.disabledHarnesses.size(), 1u);
  // The settings file is no fragment.
  EXPECT_EQ(reader(false).fragments(), ManagedPreferences::FragmentScan());
}

TEST_F(ManagedPreferencesTest, UnusableSettingsFilesGiveDefaults) {
  // A non-dictionary root and an unparsable file both give defaults, unlike read(), which throws
  // on junk.
  tree.write("prefs/com.zelkorandin.tavra.plist", plist("<array><string>x</string></array>"));
  EXPECT_EQ(reader(false).settings(), TavraSettings());
  tree.write("prefs/com.zelkorandin.tavra.plist", "junk");
  EXPECT_EQ(reader(false).settings(), TavraSettings());
}

TEST_F(ManagedPreferencesTest, SettingsOfAnotherOwnerGiveDefaults) {
  if (!isRoot()) GTEST_SKIP() << "needs root: chown to another user";
  const std::string file = tree.write("prefs/com.zelkorandin.tavra.plist",
                                      plist("<dict><key>DryRun</key><true/></dict>"));
  // Root-owned and checked, the file is used; after chown only the checked reader falls back to
  // defaults.
  EXPECT_TRUE(reader(true).settings().dryRun);
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(reader(true).settings(), TavraSettings());
  EXPECT_TRUE(reader(false).settings().dryRun);
}

TEST_F(ManagedPreferencesTest, EveryCallReadsTheFilesAgain) {
  // A single reader keeps nothing between calls, so a file written after one scan shows in the
  // next.
  const ManagedPreferences prefs = reader(false);
  EXPECT_TRUE(prefs.fragments().fragments.empty());
  writeFragment("late");
  EXPECT_EQ(prefs.fragments().fragments.size(), 1u);
}

}  // namespace
}  // namespace tavra
