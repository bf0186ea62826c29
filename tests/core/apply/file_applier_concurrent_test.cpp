// Two appliers on one support folder at the same time (the daemon and a local apply): what one
// of them has taken over while the other's pass runs is never lost by the other.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "support/applier_tree.h"
#include "support/faulty_file_system.h"
#include "support/services.h"
#include "tavra/file_applier.h"

namespace tavra {
namespace {

using Action = FileApplier::Action;

// Runs `hook` once, the first time a walk reaches `folder`: at that point the pass has read its
// state and is about to look at the first target in that folder.
class HookedFileSystem final : public test::FileSystemWrapper {
 public:
  HookedFileSystem(std::string folder, std::function<void()> hook)
      : FileSystemWrapper(test::files()), folder_(std::move(folder)), hook_(std::move(hook)) {}

  fs::Walk walk(const std::string& path, fs::Links links,
                const fs::MakeOptions* make) const override {
    if (path == folder_ && hook_) std::exchange(hook_, nullptr)();
    return FileSystemWrapper::walk(path, links, make);
  }

 private:
  std::string folder_;
  mutable std::function<void()> hook_;
};

TEST(FileApplierConcurrentTest, AFileTheOtherApplyTookOverMeanwhileKeepsTheUsersBackup) {
  test::ApplierTree t;
  const auto item = [&](const std::string& name, std::string data) {
    return FileApplier::Desired{t.target(name), std::move(data), 0644, "h", "out"};
  };
  // A state file both read cleanly, managing another file.
  t.tree.mkdir("allowed/other");
  t.applier().apply({item("other/o.json", "O1")}, false, false);
  test::writeAt(t.target("x.json"), "USER-X", 0640);

  // The other apply takes x.json over while this pass runs, after this pass read its state.
  const auto files = std::make_shared<HookedFileSystem>(t.allowed, [&] {
    const auto other = t.applier().apply({item("x.json", "P1")}, false, false);
    ASSERT_EQ(other.changes.size(), 1u);
    ASSERT_EQ(other.changes[0].action, Action::updated);
  });
  const FileApplier local(t.support, PathPolicy({}, {t.allowed + "/"}), geteuid() == 0, files,
                          test::clock([&] { return t.now; }));
  const auto result = local.apply({item("x.json", "P1"), item("other/o.json", "O1")}, false, false);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(test::readFile(t.target("x.json")), "P1");

  const auto released = t.applier().apply({}, true, false);
  EXPECT_TRUE(released.errors.empty());
  EXPECT_EQ(test::readFile(t.target("x.json")), "USER-X");
  EXPECT_EQ(test::modeOf(t.target("x.json")), 0640u);
}

}  // namespace
}  // namespace tavra
