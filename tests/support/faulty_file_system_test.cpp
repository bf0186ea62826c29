// The power-loss model of the fault-injecting file system: what survives of files and folder
// operations when power is lost, depending on what was synced.
#include "support/faulty_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "support/services.h"
#include "support/temp_tree.h"

namespace tavra::test {
namespace {

using PowerLoss = FaultyFileSystem::PowerLoss;

// Every entry below `root`: "name/" for a folder, "name=bytes" for a file.
std::set<std::string> listing(const std::string& root) {
  // The iterator recurses, so folders are listed as well as the files inside them; a file with no
  // bytes shows as "name=".
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Cuts off the root and the separator after it, e.g. root "/tmp/t" and entry "/tmp/t/a/old"
    // give "a/old".
    const std::string relative = entry.path().string().substr(root.size() + 1);
    found.insert(entry.is_directory() ? relative + "/" : relative + "=" + readFile(entry.path()));
  }
  return found;
}

// Each test gets a fresh tree: a/old holding OLD with mode 0640, a/gone, the empty folder a/empty
// and the folder b, all made through TempTree rather than through `files`, so a power loss treats
// them as files that existed before and leaves their bytes alone.
struct Scene {
  TempTree tree;
  std::shared_ptr<FaultyFileSystem> files = std::make_shared<FaultyFileSystem>(test::files());

  Scene() {
    tree.write("a/old", "OLD", 0640);
    tree.write("a/gone", "GONE");
    tree.mkdir("a/empty");
    tree.mkdir("b");
    // From here on, trace() records only the calls the test itself makes.
    files->disarm();
  }
  fs::Walk folder(const std::string& relative) const {
    return files->openDirectory(tree.path(relative), fs::Links::never);
  }
  void write(const std::string& relative, const std::string& bytes, bool syncFolder) const {
    // An atomic write renames a ".tavra-" temporary file onto the name; `syncFolder` decides
    // whether the folder is synced after that rename, which is what the folder models test.
    files->writeAtomically(tree.path(relative), bytes, {.mode = 0644, .syncDirectory = syncFolder});
  }
  void sync(const std::string& relative) const {
    std::error_code error;
    // Syncing a folder makes its logged operations durable; under foldersInOrder it also makes
    // every earlier operation durable.
    ASSERT_TRUE(files->sync(folder(relative).directory, error));
  }
};

struct PowerLossCase {
  const char* name;
  std::function<void(const Scene&)> steps;
  PowerLoss loss;
  // An entry written as "-a/gone" or "-a/empty/" means that untouched entry must be absent.
  std::set<std::string> left;  // besides the untouched a/gone, a/empty/ and b/
};

// GoogleTest uses this to name the parameter in failure messages, e.g. "SyncedRenameKept
// (folders)".
void PrintTo(const PowerLossCase& lossCase, std::ostream* out) {
  *out << lossCase.name << " (" << lossCase.loss << ")";
}

class PowerLossTest : public ::testing::TestWithParam<PowerLossCase> {};

TEST_P(PowerLossTest, LeavesWhatItsSyncsCovered) {
  const PowerLossCase& lossCase = GetParam();
  Scene scene;
  lossCase.steps(scene);
  // No crash is armed first; losePower() is applied directly to whatever the steps left.
  scene.files->losePower(lossCase.loss);
  std::set<std::string> expected = lossCase.left;
  // Builds the full expectation: a/ and b/ always remain, a/gone and a/empty/ are added unless the
  // case marks them with "-", and the markers are then dropped. For example,
  // RemovalsKeptWithDataOnly reduces to {a/, b/, a/old=OLD}.
  for (const char* untouched : {"a/", "b/"}) expected.insert(untouched);
  if (!expected.contains("-a/gone")) expected.insert("a/gone=GONE");
  if (!expected.contains("-a/empty/")) expected.insert("a/empty/");
  std::erase_if(expected, [](const std::string& entry) { return entry.starts_with("-"); });
  EXPECT_EQ(listing(scene.tree.root()), expected);
}

// Under data the case expects NEW, so the replacing file's bytes were synced before the rename;
// under folders the unsynced rename in a goes back and OLD returns.
const auto replaceOld = [](const Scene& scene) { scene.write("a/old", "NEW", false); };
const auto replaceOldSynced = [](const Scene& scene) { scene.write("a/old", "NEW", true); };
// Neither the file nor a is synced, and errors are not checked: data leaves a/fresh empty, while
// folders removes it.
const auto createUnsynced = [](const Scene& scene) {
  std::error_code error;
  const fs::Walk a = scene.folder("a");
  fs::FileDescriptor file = scene.files->createFileAt(a.directory, "fresh", 0644, error);
  scene.files->write(file, "FRESH", error);
};
// One atomic write in each folder; only b is synced, after both.
const auto twoFolders = [](const Scene& scene) {
  scene.write("a/new", "A", false);
  scene.write("b/new", "B", true);
};
// Two folders made below a, a file in the deeper one, that one synced.
const auto madeFolders = [](const Scene& scene) {
  // Makes a/x and a/x/y. The sync of a/x/y covers f's name, but the creation of x in a was never
  // synced, so folders removes x together with everything below it.
  ASSERT_TRUE(scene.files->makeDirectories(scene.tree.path("a/x/y"), {}));
  scene.write("a/x/y/f", "F", true);
};
// Removes the file a/gone and the empty directory a/empty; folders brings both back, while data
// leaves them gone.
const auto removals = [](const Scene& scene) {
  std::error_code error;
  const fs::Walk a = scene.folder("a");
  ASSERT_TRUE(scene.files->removeAt(a.directory, "gone", false, error));
  ASSERT_TRUE(scene.files->removeAt(a.directory, "empty", true, error));
};

INSTANTIATE_TEST_SUITE_P(
    Model, PowerLossTest,
    ::testing::Values(
        PowerLossCase{"RenameKeptWithDataOnly", replaceOld, PowerLoss::data, {"a/old=NEW"}},
        PowerLossCase{"UnsyncedRenameUndone", replaceOld, PowerLoss::folders, {"a/old=OLD"}},
        PowerLossCase{"SyncedRenameKept", replaceOldSynced, PowerLoss::folders, {"a/old=NEW"}},
        PowerLossCase{"UnsyncedFileLosesItsBytes",
                      createUnsynced,
                      PowerLoss::data,
                      {"a/old=OLD", "a/fresh="}},
        PowerLossCase{"UnsyncedCreateUndone", createUnsynced, PowerLoss::folders, {"a/old=OLD"}},
        PowerLossCase{
            "EachFolderOnItsOwn", twoFolders, PowerLoss::folders, {"a/old=OLD", "b/new=B"}},
        PowerLossCase{"FoldersInOrder",
                      twoFolders,
                      PowerLoss::foldersInOrder,
                      {"a/old=OLD", "a/new=A", "b/new=B"}},
        PowerLossCase{"UnsyncedMkdirTakesItsTree", madeFolders, PowerLoss::folders, {"a/old=OLD"}},
        PowerLossCase{"RemovalsUndone", removals, PowerLoss::folders, {"a/old=OLD"}},
        PowerLossCase{"RemovalsKeptWithDataOnly",
                      removals,
                      PowerLoss::data,
                      {"a/old=OLD", "-a/gone", "-a/empty/"}}),
    [](const ::testing::TestParamInfo<PowerLossCase>& lossCase) {
      // The case name becomes part of the test's name, so each name must be unique and usable in
      // an identifier.
      return std::string(lossCase.param.name);
    });

// A file that comes back keeps its mode, and the bytes its last sync left.
TEST(PowerLossModelTest, AReplacedFileComesBackWithItsMode) {
  Scene scene;
  scene.write("a/old", "NEW", false);
  scene.files->losePower(PowerLoss::folders);
  // The restored a/old is a new file rebuilt from what was saved, so it has the 0640 mode set up
  // in Scene rather than the 0644 given to the replacing file.
  struct stat info {};
  ASSERT_EQ(::stat(scene.tree.path("a/old").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(scene.tree.path("a/old")), "OLD");
}

TEST(FaultyFileSystemTest, TracesEachCallWithWhatItNames) {
  Scene scene;
  // The folder is not synced and no fault is armed, so every call is simply traced.
  scene.write("b/new", "B", false);
  const auto trace = scene.files->trace();
  ASSERT_FALSE(trace.empty());
  bool renamed = false;
  for (const auto& call : trace) {
    if (call.kind == FaultyFileSystem::Call::rename) {
      // A rename is traced as "<folder>/<from> -> <to>": here the temporary ".tavra-" name in b
      // becomes "new".
      EXPECT_TRUE(call.path.starts_with(scene.tree.path("b/.tavra-"))) << call.path;
      EXPECT_TRUE(call.path.ends_with(" -> new")) << call.path;
      renamed = true;
    }
  }
  EXPECT_TRUE(renamed);
  // Each traced call is counted once as `any`, so the two totals match.
  EXPECT_EQ(trace.size(), scene.files->calls(FaultyFileSystem::Call::any));
}

TEST(FaultyFileSystemTest, AFailingKindFailsEveryCallOfItFromThen) {
  Scene scene;
  // The first write's rename goes through; the second rename and every later one fail with EIO.
  scene.files->arm(FaultyFileSystem::Call::rename, 2, FaultyFileSystem::Fault::failing);
  scene.write("b/one", "1", false);
  EXPECT_THROW(scene.write("b/two", "2", false), fs::WriteError);
  EXPECT_THROW(scene.write("b/three", "3", false), fs::WriteError);
  EXPECT_TRUE(scene.files->fired());
  // Only one=1 is in b, so neither failed write left a temporary file behind.
  EXPECT_EQ(listing(scene.tree.path("b")), (std::set<std::string>{"one=1"}));
}

}  // namespace
}  // namespace tavra::test
