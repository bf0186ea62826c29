// The file layer: paths, the reader, the atomic write and the directory walk of this machine's
// file system, including where canonical /private paths live here.
#include "tavra/platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/faulty_file_system.h"
#include "support/temp_tree.h"
#include "support/thrown.h"

namespace tavra {
namespace {

using fs::Links;
using Failure = fs::ReadResult::Failure;
using Stop = fs::Walk::Stop;

// Uses lstat, so a link reports its own mode rather than its target's. The mask keeps the
// permission bits plus setuid, setgid and sticky. A failed lstat yields mode_t(-1), which never
// equals any mode a test expects.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

TEST(PathTextTest, SplitJoinAndComponents) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  // The split ignores a trailing slash and doubled slashes. A bare name gets "." as its directory.
  // The root splits into "/" with an empty name.
  for (const Case& c : std::vector<Case>{{"/a/b", "/a", "b"},
                                         {"/a/b/", "/a", "b"},
                                         {"/a//b", "/a", "b"},
                                         {"/a", "/", "a"},
                                         {"a", ".", "a"},
                                         {"a/b", "a", "b"},
                                         {"/", "/", ""}}) {
    const fs::PathParts parts = fs::splitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
  // The join never doubles the separator, whether the directory ends in a slash or is the root
  // itself.
  EXPECT_EQ(fs::joinPath("/a", "b"), "/a/b");
  EXPECT_EQ(fs::joinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(fs::joinPath("/", "b"), "/b");
  // Components drop empty pieces, so the root alone gives an empty list.
  EXPECT_EQ(fs::pathComponents("/a//b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fs::pathComponents("x"), std::vector<std::string>{"x"});
  EXPECT_TRUE(fs::pathComponents("/").empty());
}

TEST(PathTextTest, ErrorTextsComeFromOnePlace) {
  // Each message is the given context, then ": ", then the system's text for the code, so every
  // caller words its failures the same way.
  const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(fs::systemErrorText(missing), "No such file or directory");
  EXPECT_STREQ(fs::systemError(missing, "cannot open /x").what(),
               "cannot open /x: No such file or directory");
  const auto full = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_STREQ(fs::WriteError::cannotWrite("/t", full).what(),
               "cannot write /t: No space left on device");
  EXPECT_STREQ(fs::WriteError::cannotCreate("/d/.tavra-x", full).what(),
               "cannot create /d/.tavra-x: No space left on device");
  // cannotCreateIn names the temporary file it tried to make. That file is ".tavra-" followed by
  // 36 uppercase hex digits and hyphens, inside the given directory.
  EXPECT_TRUE(std::regex_match(
      fs::WriteError::cannotCreateIn("/d", full).what(),
      std::regex("cannot create /d/\\.tavra-[0-9A-F-]{36}: No space left on device")));
}

// Each test gets a fresh temporary tree and a real file system. tree.path names a path below the
// tree's root.
class FileLayerTest : public ::testing::Test {
 protected:
  test::TempTree tree;
  PosixFileSystem files;
};

TEST_F(FileLayerTest, TheReaderReadsOnlyRegularFilesWithinTheirCap) {
  tree.write("file", "bytes");
  tree.mkdir("dir");
  // The FIFO and the link sit beside a 5-byte regular file, so each kind can be refused in turn.
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(tree.path("file").c_str(), tree.path("link").c_str()), 0);

  // A cap of 5 on a 5-byte file succeeds, so the cap is inclusive. A cap of 4 in the table below
  // is refused.
  const fs::ReadResult file = files.readFile(tree.path("file"), {.maxBytes = 5});
  ASSERT_TRUE(file);
  EXPECT_EQ(file.bytes, "bytes");
  EXPECT_TRUE(file.status.isRegular());
  EXPECT_EQ(file.status.size, 5);

  struct Case {
    const char* name;
    fs::ReadOptions options;
    Failure failure;
  };
  // "missing/below" counts as absent even though its parent is missing too. The link is refused as
  // not regular under notFinal and never, while the default follows it (checked just after).
  for (const Case& c : std::vector<Case>{
           {"missing", {.maxBytes = 10}, Failure::absent},
           {"missing/below", {.maxBytes = 10}, Failure::absent},
           {"dir", {.maxBytes = 10}, Failure::notRegular},
           {"fifo", {.maxBytes = 10}, Failure::notRegular},  // never opened, so never waits
           {"file", {.maxBytes = 4}, Failure::unreadable},
           {"link", {.maxBytes = 10, .links = Links::notFinal}, Failure::notRegular},
           {"link", {.maxBytes = 10, .links = Links::never}, Failure::notRegular},
       }) {
    EXPECT_EQ(files.readFile(tree.path(c.name), c.options).failure, c.failure) << c.name;
  }
  EXPECT_EQ(files.readFile(tree.path("link"), {.maxBytes = 10}).bytes, "bytes");
  // The error code tells the two refusals apart. A file over the cap gets file_too_large and a
  // directory gets is_a_directory.
  EXPECT_EQ(files.readFile(tree.path("file"), {.maxBytes = 4}).error, std::errc::file_too_large);
  EXPECT_EQ(files.readFile(tree.path("dir"), {.maxBytes = 4}).error, std::errc::is_a_directory);

  // The tree's files belong to the running user, so requireRootOwned lets the read succeed only
  // when the test runs as root.
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(bool(files.readFile(tree.path("file"), {.maxBytes = 10, .requireRootOwned = true})),
            root);
}

TEST_F(FileLayerTest, AFileOverTheCapIsRefusedUnreadWithItsStatus) {
  const std::string path = tree.write("huge", "");
  // Truncating to 1 GiB makes a sparse file, so its size is large without its bytes being written
  // out. The 1 MiB cap is far below it.
  ASSERT_EQ(::truncate(path.c_str(), 1 << 30), 0);  // sparse
  const fs::ReadResult read = files.readFile(path, {.maxBytes = 1 << 20});
  EXPECT_EQ(read.error, std::errc::file_too_large);
  EXPECT_TRUE(read.bytes.empty());
  // Even refused, the result carries the file's status. The inode matching lstat shows it is the
  // status of that very file.
  EXPECT_EQ(read.status.size, 1 << 30);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(read.status.inode, info.st_ino);
}

TEST_F(FileLayerTest, TheAtomicWriteGivesTheStatusOfTheFileItPutInPlace) {
  const auto written = files.writeAtomically(tree.path("f"), "bytes", {.mode = 0640});
  ASSERT_TRUE(written);
  std::error_code error;
  // notFinal here matches how the file was written, so the status is of the file itself, not of a
  // link's target.
  const auto now = files.status(tree.path("f"), Links::notFinal, error);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->sameVersion(*written));
  EXPECT_EQ(written->permissions(), 0640u);
  EXPECT_EQ(written->size, 5);
  // Any later change of the file shows.
  const auto before = *now;
  // Only the mode changes, yet sameVersion turns false. A version therefore covers more than the
  // bytes.
  ASSERT_EQ(::chmod(tree.path("f").c_str(), 0600), 0);
  EXPECT_FALSE(files.status(tree.path("f"), Links::notFinal, error)->sameVersion(before));
  const auto replaced = files.writeAtomically(tree.path("f"), "bytes", {.mode = 0640});
  EXPECT_FALSE(replaced->sameVersion(*written)) << "a new file, though the same bytes and mode";
}

// A file someone named on purpose is read whatever its kind: a FIFO is waited for and read to its
// end, however slowly its writer writes; a device is read too, within the cap. A directory is
// still no file, and an entry of an open directory is read only when it is a regular file.
TEST_F(FileLayerTest, AnyKindReadsPipesAndDevicesWithinTheCap) {
  // Without anyKind this FIFO would be refused unopened, as the reader test shows.
  const std::string fifo = tree.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More than a pipe holds, in pieces, after a pause: the reader waits for the writer.
  const std::string content = std::string(200000, 'x') + "end";
  // 200003 bytes go out in pieces of 70000, 70000 and 60003. The reader must keep reading until
  // the writer closes, not stop at the first piece.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (std::size_t at = 0; at < content.size(); at += 70000) {
      const std::string_view piece = std::string_view(content).substr(at, 70000);
      ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(fd);
  });
  // The open waits until the writer thread opens its end. Joining only after the read matters: the
  // writer cannot finish until the reader drains the pipe.
  const fs::ReadResult read = files.readFile(fifo, {.maxBytes = 1 << 20, .anyKind = true});
  writer.join();
  ASSERT_TRUE(read) << read.error.message();
  EXPECT_EQ(read.bytes, content);

  EXPECT_EQ(files.readFile("/dev/null", {.maxBytes = 10, .anyKind = true}).bytes, "");
  // /dev/zero never ends. The read stops at the cap and reports the same unreadable and
  // file_too_large as an oversized regular file.
  const fs::ReadResult endless = files.readFile("/dev/zero", {.maxBytes = 100000, .anyKind = true});
  EXPECT_EQ(endless.failure, Failure::unreadable);
  EXPECT_EQ(endless.error, std::errc::file_too_large);
  tree.mkdir("dir");
  EXPECT_EQ(files.readFile(tree.path("dir"), {.maxBytes = 10, .anyKind = true}).error,
            std::errc::is_a_directory);

  // Found in a folder, the FIFO is never opened: no writer is needed for the answer.
  const fs::Walk folder = files.openDirectory(tree.root(), Links::follow);
  ASSERT_TRUE(folder);
  EXPECT_EQ(files.readFileAt(folder.directory, "fifo", {.maxBytes = 10, .anyKind = true}).failure,
            Failure::notRegular);
  // With Links::never, even anyKind refuses the FIFO as not regular, so no writer is needed here
  // either.
  EXPECT_EQ(files.readFile(fifo, {.maxBytes = 10, .links = Links::never, .anyKind = true}).failure,
            Failure::notRegular);
}

TEST_F(FileLayerTest, TheReaderRefusesALinkOnTheWayOnlyWhenAskedTo) {
  // The link is on the way to the file, not the file itself. Only never refuses it; notFinal and
  // the default go through.
  tree.write("real/file", "x");
  ASSERT_EQ(::symlink(tree.path("real").c_str(), tree.path("alias").c_str()), 0);
  EXPECT_TRUE(files.readFile(tree.path("alias/file"), {.maxBytes = 1}));
  EXPECT_TRUE(files.readFile(tree.path("alias/file"), {.maxBytes = 1, .links = Links::notFinal}));
  EXPECT_FALSE(files.readFile(tree.path("alias/file"), {.maxBytes = 1, .links = Links::never}));
  EXPECT_TRUE(files.readFile(tree.path("real/file"), {.maxBytes = 1, .links = Links::never}));
}

TEST_F(FileLayerTest, TheAtomicWriteGivesTheModeOrTheDefaultsAndCanSyncTheDirectory) {
  // The umask is set before all three writes and restored after them. With the mask at 027, an
  // explicit 0644 would become 0640 if the mask applied.
  const mode_t old = ::umask(027);
  files.writeAtomically(tree.path("exact"), "1", {.mode = 0644});
  files.writeAtomically(tree.path("defaults"), "2", {});
  files.writeAtomically(tree.path("synced"), "3", {.mode = 0600, .syncDirectory = true});
  ::umask(old);
  EXPECT_EQ(test::readFile(tree.path("exact")), "1");
  // The requested mode comes out exact, so the write applies it without the mask. Only the
  // default, 0666, is masked, giving 0640.
  EXPECT_EQ(modeOf(tree.path("exact")), 0644u);
  EXPECT_EQ(modeOf(tree.path("defaults")), 0640u);  // 0666 under the mask
  EXPECT_EQ(test::readFile(tree.path("synced")), "3");
  // No temporary file is left behind by any of the three writes, the synced one included.
  EXPECT_EQ(test::temporaryFiles(tree.root()), std::vector<std::string>{});

  // With the parent missing, the failure names the temporary file it could not create there, in
  // cannotCreateIn's form.
  const std::string message = test::thrownText<fs::WriteError>(
      [&] { files.writeAtomically(tree.path("missing/x"), "4", {}); });
  EXPECT_TRUE(
      std::regex_match(message, std::regex("cannot create " + tree.path("missing") +
                                           "/\\.tavra-[0-9A-F-]{36}: No such file or directory")))
      << message;
}

TEST_F(FileLayerTest, AShortWriteOnAFullDiskFailsAndLeavesNothing) {
  // The faulty layer wraps a real file system and injects one fault at the n-th call of the armed
  // kind. Here it shortens the first write.
  const auto faulty = std::make_shared<test::FaultyFileSystem>(std::make_shared<PosixFileSystem>());
  // Half of the bytes go out, then the disk is full: the write fails and leaves nothing.
  faulty->arm(test::FaultyFileSystem::Call::write, 1, test::FaultyFileSystem::Fault::shortWrite);
  tree.write("target", "old");
  EXPECT_THROW(faulty->writeAtomically(tree.path("target"), "new bytes", {.mode = 0644}),
               fs::WriteError);
  EXPECT_EQ(test::readFile(tree.path("target")), "old");
  EXPECT_EQ(test::temporaryFiles(tree.root()), std::vector<std::string>{});
  // Two writes are counted: the shortened one, and the attempt for the rest that finds the disk
  // full. The target still holds "old".
  EXPECT_EQ(faulty->calls(test::FaultyFileSystem::Call::write), 2u);
}

// A write asked to be durable is not done while its folder's entry may still vanish: a failed
// folder sync fails it (with the new file already in place).
TEST_F(FileLayerTest, AFailedFolderSyncFailsADurableWrite) {
  using Call = test::FaultyFileSystem::Call;
  test::FaultyFileSystem faulty(std::make_shared<PosixFileSystem>());
  // Calls are counted per kind, so the second sync is the folder's.
  faulty.arm(Call::sync, 2, test::FaultyFileSystem::Fault::ioError);  // the file's sync is 1
  const std::string message = test::thrownText<fs::WriteError>([&] {
    faulty.writeAtomically(tree.path("a"), "new", {.mode = 0644, .syncDirectory = true});
  });
  EXPECT_TRUE(faulty.fired());
  // The message names the target, not the temporary file.
  EXPECT_EQ(message, "cannot write " + tree.path("a") + ": Input/output error");
  EXPECT_EQ(test::temporaryFiles(tree.root()), std::vector<std::string>{});
}

// The copy reads its source a piece at a time from where its offset stands, so it takes any
// size; it fails as the write does, leaving the target as it was.
TEST_F(FileLayerTest, TheAtomicCopyTakesItsSourceWholeOrLeavesTheTarget) {
  // 3 MiB and 17 bytes is 3145745 bytes, more than any single read takes, so the copy must loop.
  const std::string big(3 * (1 << 20) + 17, 'x');
  tree.write("source", "head" + big);
  tree.write("target", "old");
  std::error_code error;
  const fs::Walk directory = files.openDirectory(tree.root(), Links::follow);
  fs::FileDescriptor source =
      files.openFile(tree.path("source"), Links::notFinal, fs::Wait::never, error);
  ASSERT_TRUE(source);
  // Seeking past "head" shows the copy starts where the descriptor's offset stands. Its size is
  // then exactly big.size().
  ASSERT_EQ(::lseek(source.get(), 4, SEEK_SET), 4);
  const auto written =
      files.copyAtomicallyAt(source, directory.directory, tree.path("target"), {.mode = 0640});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size, std::int64_t(big.size()));
  EXPECT_EQ(test::readFile(tree.path("target")), big);
  EXPECT_EQ(modeOf(tree.path("target")), 0640u);

  test::FaultyFileSystem faulty(std::make_shared<PosixFileSystem>());
  // The second read fails partway through the source, after the first piece has been read.
  faulty.arm(test::FaultyFileSystem::Call::read, 2, test::FaultyFileSystem::Fault::ioError);
  // Rewinding makes the failed copy start from the beginning again. The target must still hold the
  // first copy's bytes.
  ASSERT_EQ(::lseek(source.get(), 0, SEEK_SET), 0);
  EXPECT_THROW(faulty.copyAtomicallyAt(source, directory.directory, tree.path("target"), {}),
               fs::WriteError);
  EXPECT_TRUE(faulty.fired());
  EXPECT_EQ(test::readFile(tree.path("target")), big);
  EXPECT_EQ(test::temporaryFiles(tree.root()), std::vector<std::string>{});
}

// A short write is a fault of writes only: armed on any call, it fires at the n-th call only when
// that call is a write, so a test that asks whether it fired never counts a call that went on
// untouched.
TEST_F(FileLayerTest, AShortWriteFiresOnlyOnAWrite) {
  using Call = test::FaultyFileSystem::Call;
  test::FaultyFileSystem faulty(std::make_shared<PosixFileSystem>());
  // Armed on any call with n = 1, the status lookup is that first call. It is no write, so the
  // fault never fires.
  faulty.arm(Call::any, 1, test::FaultyFileSystem::Fault::shortWrite);
  std::error_code error;
  EXPECT_TRUE(faulty.status(tree.root(), Links::follow, error));
  EXPECT_FALSE(faulty.fired());

  // Call 2 creates the temporary file; the write is call 3.
  faulty.arm(Call::any, 2, test::FaultyFileSystem::Fault::shortWrite);
  faulty.writeAtomically(tree.path("a"), "whole", {});
  EXPECT_FALSE(faulty.fired());
  EXPECT_EQ(test::readFile(tree.path("a")), "whole");
  // Call 3 is the write itself, so this time the fault fires. The old contents survive.
  faulty.arm(Call::any, 3, test::FaultyFileSystem::Fault::shortWrite);
  EXPECT_THROW(faulty.writeAtomically(tree.path("a"), "halved", {}), fs::WriteError);
  EXPECT_TRUE(faulty.fired());
  EXPECT_EQ(test::readFile(tree.path("a")), "whole");
}

// The tests' crash model itself: a file keeps what it held at its last sync, wherever it went.
TEST_F(FileLayerTest, ACrashKeepsOnlyWhatWasSynced) {
  test::FaultyFileSystem faulty(std::make_shared<PosixFileSystem>());
  // Disarmed, nothing is injected; the layer only records what was synced for the simulated crash
  // below.
  faulty.disarm();
  const fs::Walk directory = faulty.openDirectory(tree.root(), Links::follow);
  std::error_code error;
  const fs::FileDescriptor synced = faulty.createFileAt(directory.directory, "a", 0600, error);
  const fs::FileDescriptor unsynced = faulty.createFileAt(directory.directory, "b", 0600, error);
  ASSERT_TRUE(synced && unsynced);
  EXPECT_EQ(faulty.write(synced, "kept", error), 4u);
  EXPECT_TRUE(faulty.sync(synced, error));
  // These bytes come after the last sync, so the crash drops them while "kept" stays.
  EXPECT_EQ(faulty.write(synced, " lost", error), 5u);
  EXPECT_EQ(faulty.write(unsynced, "lost", error), 4u);
  // The rename after the sync does not lose the synced data. It is found under the new name.
  EXPECT_TRUE(faulty.renameAt(directory.directory, "a", "moved", error));
  faulty.dropUnsyncedData();
  EXPECT_EQ(test::readFile(tree.path("moved")), "kept");
  // "b" was never synced, so after the crash it exists but is empty.
  EXPECT_EQ(test::readFile(tree.path("b")), "");
}

TEST_F(FileLayerTest, TheWalkStopsAtLinksAndFilesAndNamesThePlaceAsGiven) {
  tree.mkdir("a/b");
  tree.write("a/file", "x");
  ASSERT_EQ(::symlink(tree.path("a").c_str(), tree.path("link").c_str()), 0);

  // With no link on the way, never opens the path. follow goes through the link to the same
  // directory.
  EXPECT_TRUE(files.openDirectory(tree.path("a/b"), Links::never));
  EXPECT_TRUE(files.openDirectory(tree.path("link/b"), Links::follow));
  struct Case {
    const char* path;
    Stop stop;
    const char* at;
  };
  // Each walk stops at the first component that breaks its rule. It reports the kind of stop and
  // the path up to that component, and no directory.
  for (const Case& c : std::vector<Case>{{"link/b", Stop::symlink, "link"},
                                         {"a/file/c", Stop::notDirectory, "a/file"},
                                         {"a/missing/c", Stop::missing, "a/missing"}}) {
    const fs::Walk walk = files.openDirectory(tree.path(c.path), Links::never);
    EXPECT_EQ(walk.stop, c.stop) << c.path;
    EXPECT_EQ(walk.at, tree.path(c.at)) << c.path;
    EXPECT_FALSE(walk.directory);
  }
}

TEST_F(FileLayerTest, TheMakerCreatesWhatIsMissingWithItsModesAndListsIt) {
  tree.mkdir("a");
  const fs::Walk made =
      files.makeDirectories(tree.path("a/b/c"), {.mode = 0700, .links = Links::never});
  ASSERT_TRUE(made);
  // created lists only the directories this call made, from the top down.
  EXPECT_EQ(made.created, (std::vector<std::string>{tree.path("a/b"), tree.path("a/b/c")}));
  // The intermediate directory gets 0755, not the requested 0700.
  EXPECT_EQ(modeOf(tree.path("a/b")), 0755u);
  EXPECT_EQ(modeOf(tree.path("a/b/c")), 0700u);
  const fs::Walk again = files.makeDirectories(tree.path("a/b/c"), {.mode = 0755});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.created.empty());
  // A second call creates nothing and does not touch the mode of what is already there.
  EXPECT_EQ(modeOf(tree.path("a/b/c")), 0700u);  // an existing directory is left as it is

  tree.write("file", "x");
  // A regular file in the way stops the maker, named at the file.
  const fs::Walk blocked = files.makeDirectories(tree.path("file/d"), {.mode = 0755});
  EXPECT_EQ(blocked.stop, Stop::notDirectory);
  EXPECT_EQ(blocked.at, tree.path("file"));
}

// The walk from an open directory: what lies below it, reported under the name given for it;
// nothing above it.
TEST_F(FileLayerTest, TheWalkFromAnOpenDirectoryStaysBelowIt) {
  tree.mkdir("top/a/b");
  tree.mkdir("outside");
  ASSERT_EQ(::symlink(tree.path("outside").c_str(), tree.path("top/link").c_str()), 0);
  fs::Walk top = files.openDirectory(tree.path("top"), Links::never);
  ASSERT_TRUE(top);

  // The second argument is only the name used in reports. An empty relative path reopens the same
  // directory, as the matching file identities show.
  const fs::Walk same = files.walkAt(top.directory, "/shown", "", Links::never, nullptr);
  ASSERT_TRUE(same);
  std::error_code error;
  EXPECT_TRUE(files.status(same.directory, error)->sameFile(*files.status(top.directory, error)));
  // Doubled slashes in the relative path are accepted. follow goes through a link even when it
  // leaves the directory.
  EXPECT_TRUE(files.walkAt(top.directory, "/shown", "a//b", Links::never, nullptr));
  EXPECT_TRUE(files.walkAt(top.directory, "/shown", "link", Links::follow, nullptr));

  struct Case {
    const char* relative;
    Links links;
    Stop stop;
    const char* at;
  };
  // A ".." is refused at the first one met, even in "a/../..", where "a/.." alone would stay
  // inside. Stops are reported under "/shown", never under the real path.
  for (const Case& c :
       std::vector<Case>{{"link", Links::never, Stop::symlink, "/shown/link"},
                         {"link", Links::notFinal, Stop::symlink, "/shown/link"},
                         {"a/missing", Links::never, Stop::missing, "/shown/a/missing"},
                         {"..", Links::follow, Stop::unreachable, "/shown/.."},
                         {"a/../../outside", Links::follow, Stop::unreachable, "/shown/a/.."}}) {
    SCOPED_TRACE(c.relative);
    const fs::Walk walk = files.walkAt(top.directory, "/shown", c.relative, c.links, nullptr);
    EXPECT_EQ(walk.stop, c.stop);
    EXPECT_EQ(walk.at, c.at);
    EXPECT_FALSE(walk.directory);
  }

  const fs::MakeOptions make{.mode = 0700, .links = Links::never};
  // The shown name may end in a slash; reported paths still hold a single separator.
  const fs::Walk made = files.walkAt(top.directory, "/shown/", "a/c/d", Links::never, &make);
  ASSERT_TRUE(made);
  EXPECT_EQ(made.created, (std::vector<std::string>{"/shown/a/c", "/shown/a/c/d"}));
  EXPECT_EQ(modeOf(tree.path("top/a/c")), 0755u);
  EXPECT_EQ(modeOf(tree.path("top/a/c/d")), 0700u);
  // Making through a link or above the directory fails. The checks below show nothing was made
  // outside either way.
  EXPECT_FALSE(files.walkAt(top.directory, "/", "link/new", Links::never, &make));
  EXPECT_FALSE(files.walkAt(top.directory, "/", "../made-above", Links::never, &make));
  EXPECT_TRUE(std::filesystem::is_empty(tree.path("outside")));
  EXPECT_FALSE(test::exists(tree.path("made-above")));
}

// A link's text as stored, whatever its length; the status tells the group too.
TEST_F(FileLayerTest, ALinksTextIsReadAsStoredAndTheStatusHasTheGroup) {
  tree.write("file", "x");
  // This target is 801 characters long, so reading it must not depend on a small fixed buffer.
  const std::string longTarget = std::string(600, 'a') + "/" + std::string(200, 'b');
  for (const std::string& target : {std::string("file"), tree.path("file"), longTarget}) {
    // The link is recreated each round and unlinked at its end, so every target is read from a
    // fresh link.
    ASSERT_EQ(::symlink(target.c_str(), tree.path("link").c_str()), 0);
    const fs::Walk folder = files.openDirectory(tree.root(), Links::never);
    std::error_code error;
    EXPECT_EQ(files.readLinkAt(folder.directory, "link", error), target);
    ASSERT_EQ(::unlink(tree.path("link").c_str()), 0);
  }
  const fs::Walk folder = files.openDirectory(tree.root(), Links::never);
  std::error_code error;
  // A path that is no link gives invalid_argument. A missing one gives no_such_file_or_directory,
  // and both give no text.
  EXPECT_EQ(files.readLinkAt(folder.directory, "file", error), std::nullopt);
  EXPECT_EQ(error, std::errc::invalid_argument);
  EXPECT_EQ(files.readLinkAt(folder.directory, "missing", error), std::nullopt);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  if (::geteuid() == 0) {
    // As root, the group is set to 65534, which differs from root's group 0. The check then cannot
    // pass by chance.
    ASSERT_EQ(::chown(tree.path("file").c_str(), 0, 65534), 0);
  }
  struct stat info {};
  ASSERT_EQ(::stat(tree.path("file").c_str(), &info), 0);
  const std::optional<fs::FileStatus> status = files.statusAt(folder.directory, "file", error);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->group, info.st_gid);
}

// Opening what is there for writing neither creates, nor empties, nor follows a link, nor waits
// for a FIFO's reader.
TEST_F(FileLayerTest, OpeningWhatIsThereForWritingChangesNothingByItself) {
  tree.write("file", "kept");
  ASSERT_EQ(::symlink(tree.path("file").c_str(), tree.path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
  const fs::Walk folder = files.openDirectory(tree.root(), Links::never);
  std::error_code error;
  // The open succeeds and the bytes stay, so opening does not truncate.
  EXPECT_TRUE(files.openForWritingAt(folder.directory, "file", error));
  EXPECT_EQ(test::readFile(tree.path("file")), "kept");
  EXPECT_FALSE(files.openForWritingAt(folder.directory, "missing", error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(test::exists(tree.path("missing")));
  // The link is refused with too_many_symbolic_link_levels rather than being followed to the file.
  EXPECT_FALSE(files.openForWritingAt(folder.directory, "link", error));
  EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
  // A FIFO with no reader gives no_such_device_or_address at once instead of blocking.
  EXPECT_FALSE(files.openForWritingAt(folder.directory, "fifo", error));
  EXPECT_EQ(error, std::errc::no_such_device_or_address);
}

// A path holding a NUL names no file: the system call would see only the text before it, so a
// check made on the whole path would be made on another file than the one touched.
TEST_F(FileLayerTest, APathWithANulNamesNoFile) {
  tree.write("x", "old");
  tree.mkdir("d");
  const std::string nul(1, '\0');
  // The name before the NUL is a real file with "old" in it. A call that cut the path at the NUL
  // would touch that file.
  const std::string file = tree.path("x") + nul + "y";

  EXPECT_THROW(files.writeAtomically(file, "new", {.mode = 0644}), fs::WriteError);
  // The NUL sits in the directory part. The write must still refuse, and no "d/z" appears.
  EXPECT_THROW(files.writeAtomically(tree.path("d") + nul + "/z", "new", {}), fs::WriteError);
  EXPECT_EQ(test::readFile(tree.path("x")), "old");
  EXPECT_FALSE(test::exists(tree.path("d/z")));
  EXPECT_EQ(test::temporaryFiles(tree.root()), std::vector<std::string>{});

  EXPECT_FALSE(files.readFile(file, {.maxBytes = 10}));
  EXPECT_FALSE(files.readFile(file, {.maxBytes = 10, .links = Links::never}));
  std::error_code error;
  EXPECT_FALSE(files.status(file, Links::follow, error));
  // The status refusal reports invalid_argument rather than any error of the file before the NUL.
  EXPECT_EQ(error, std::errc::invalid_argument);
  EXPECT_FALSE(files.list(tree.path("d") + nul + "/e", error));
  EXPECT_FALSE(files.remove(file, error));
  EXPECT_TRUE(test::exists(tree.path("x")));
  // The maker refuses before making any piece, so not even "d/n" is created.
  EXPECT_FALSE(files.makeDirectories(tree.path("d/n") + nul + "/m", {.mode = 0755}));
  EXPECT_FALSE(test::exists(tree.path("d/n")));
  EXPECT_FALSE(files.openForWriting(file, Links::follow, error));
  EXPECT_EQ(test::readFile(tree.path("x")), "old");
  EXPECT_EQ(files.realPath(file), std::nullopt);
}

// Canonical paths below /private/tmp live below /tmp on this machine; the places on them are
// still named in the canonical spelling.
TEST(PosixFileSystemTest, PrivateTmpPathsLiveBelowTmp) {
  // mkdtemp fills in the X's and creates the directory. If /tmp is not writable, the test is
  // skipped.
  char pattern[] = "/tmp/tavra-fs.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "/tmp is not writable here";
  const std::string host = pattern;
  const std::string canonical = "/private" + host;
  // Whether /private existed is recorded first, so the end can check that none of these calls
  // created it.
  const bool privateExisted = test::exists("/private");
  const PosixFileSystem files;

  const fs::Walk made =
      files.makeDirectories(canonical + "/a/b", {.mode = 0755, .links = Links::never});
  ASSERT_TRUE(made);
  // The created directories are reported under /private, the spelling they were asked for.
  EXPECT_EQ(made.created, (std::vector<std::string>{canonical + "/a", canonical + "/a/b"}));
  files.writeAtomically(canonical + "/a/b/f", "x", {.mode = 0600});
  // The bytes land in the real directory below /tmp.
  EXPECT_EQ(test::readFile(host + "/a/b/f"), "x");
  EXPECT_EQ(files.readFile(canonical + "/a/b/f", {.maxBytes = 1, .links = Links::never}).bytes,
            "x");
  std::error_code error;
  EXPECT_TRUE(files.status(canonical + "/a/b/f", Links::notFinal, error));
  EXPECT_EQ(files.list(canonical + "/a/b", error), std::vector<std::string>{"f"});
  const fs::Walk missing = files.openDirectory(canonical + "/a/none/c", Links::never);
  // A stop is also reported in the canonical spelling.
  EXPECT_EQ(missing.at, canonical + "/a/none");
  EXPECT_TRUE(files.remove(canonical + "/a/b/f", error));
  EXPECT_FALSE(test::exists(host + "/a/b/f"));

  EXPECT_EQ(test::exists("/private"), privateExisted);
  // The error-code overload of remove_all makes a failed cleanup report into error instead of
  // throwing.
  std::filesystem::remove_all(host, error);
}

}  // namespace
}  // namespace tavra
