// The folders the applier created, on a failing disk: one it cannot read for a while is not
// forgotten, so a later pass still removes it once it is empty.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/applier_tree.h"
#include "support/faulty_file_system.h"
#include "support/services.h"
#include "support/temp_tree.h"
#include "tavra/file_applier.h"

namespace tavra {
namespace {

using Call = test::FaultyFileSystem::Call;
using Fault = test::FaultyFileSystem::Fault;

TEST(FileApplierCleanupTest, ACreatedFolderThatCannotBeReadNowIsRemovedByALaterPass) {
  test::ApplierTree t;
  const auto files = std::make_shared<test::FaultyFileSystem>(test::files());
  const FileApplier applier(t.support, PathPolicy({}, {t.allowed + "/"}), geteuid() == 0, files,
                            test::clock([&] { return t.now; }));
  applier.apply({{t.target("deep/dir/c.json"), "C1", 0644, "h", "out"}}, true, false);
  ASSERT_TRUE(test::exists(t.target("deep/dir/c.json")));

  // The release pass cannot list any folder (an I/O error): the file goes, its folders stay.
  files->arm(Call::list, 1, Fault::failing);
  applier.apply({}, true, false);
  files->disarm();
  EXPECT_FALSE(test::exists(t.target("deep/dir/c.json")));
  ASSERT_TRUE(test::exists(t.target("deep/dir")));

  // The next pass on a sound disk removes them and forgets them.
  t.now += std::chrono::hours(1);
  applier.apply({}, true, false);
  EXPECT_FALSE(test::exists(t.target("deep")));
  EXPECT_FALSE(applier.loadState().createdDirectories.has_value());
}

}  // namespace
}  // namespace tavra
