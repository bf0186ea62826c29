/*
 * Checks that each supportLayout builder joins the support directory it is given with a fixed
 * relative name, so callers can point it at a scratch directory. It also checks that the machine's
 * own support directory yields exactly the paths held in Constants.
 */
#include "tavra/support_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "tavra/constants.h"

namespace tavra {
namespace {

TEST(SupportLayoutTest, EachFileIsNamedBelowTheSupportDirectory) {
  const std::string support = "/tmp/sim/Library/Application Support/Tavra";
  EXPECT_EQ(supportLayout::catalogDirectory(support), support + "/catalog");
  EXPECT_EQ(supportLayout::stateFile(support), support + "/state.json");
  EXPECT_EQ(supportLayout::statusFile(support), support + "/status.json");
  EXPECT_EQ(supportLayout::appliedDirectory(support), support + "/applied");
  // The id is used as it stands: an applied copy takes no suffix, while a backup gains ".bak".
  EXPECT_EQ(supportLayout::appliedCopy(support, "00ff"), support + "/applied/00ff");
  EXPECT_EQ(supportLayout::backupDirectory(support), support + "/backups");
  EXPECT_EQ(supportLayout::backup(support, "00ff"), support + "/backups/00ff.bak");
  EXPECT_EQ(supportLayout::keyDirectory(support), support + "/keys");
}

TEST(SupportLayoutTest, TheMachinesSupportDirectoryGivesTheMachinesPaths) {
  // Pins supportLayout and Constants to each other, so changing one without the other fails here;
  // the applied directory has no constant to compare.
  const std::string_view support = Constants::supportDirectory;
  EXPECT_EQ(supportLayout::catalogDirectory(support), Constants::catalogDirectory);
  EXPECT_EQ(supportLayout::stateFile(support), Constants::stateFile);
  EXPECT_EQ(supportLayout::statusFile(support), Constants::statusFile);
  EXPECT_EQ(supportLayout::backupDirectory(support), Constants::backupDirectory);
  EXPECT_EQ(supportLayout::keyDirectory(support), Constants::keyDirectory);
}

}  // namespace
}  // namespace tavra
