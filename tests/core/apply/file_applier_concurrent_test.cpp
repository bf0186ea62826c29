// Two appliers on one support folder at the same time (the daemon and a local apply): what one
// of them has taken over while the other's pass runs is never lost by the other.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/applier_tree.h"
#include "support/faulty_file_system.h"
#include "support/services.h"
#include "support/temp_tree.h"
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

// Tells when its apply has come to wait for the lock of the support folder.
class WaitingFileSystem final : public test::FileSystemWrapper {
 public:
  explicit WaitingFileSystem(std::function<void()> waiting)
      : FileSystemWrapper(test::files()), waiting_(std::move(waiting)) {}

  bool lock(const fs::FileDescriptor& file, std::error_code& error) const override {
    waiting_();
    return FileSystemWrapper::lock(file, error);
  }

 private:
  std::function<void()> waiting_;
};

class FileApplierConcurrentTest : public ::testing::Test {
 protected:
  test::ApplierTree t;

  FileApplier::Desired item(const std::string& name, std::string data) const {
    return {t.target(name), std::move(data), 0644, "h", "out"};
  }
  FileApplier applierOn(std::shared_ptr<const FileSystem> files) const {
    return FileApplier(t.support, PathPolicy({}, {t.allowed + "/"}), geteuid() == 0,
                       std::move(files), test::clock([this] { return t.now; }));
  }

  // Runs `mine`; once it has read its state (at the folder of its first item), the other apply
  // starts with `theirs` in a thread of its own, and `mine` goes on only when the other is done
  // or waits for the lock.
  void applyBoth(const std::vector<FileApplier::Desired>& mine,
                 const std::vector<FileApplier::Desired>& theirs) {
    std::mutex mutex;
    std::condition_variable changed;
    bool otherStopped = false;
    const auto stopped = [&] {
      const std::lock_guard<std::mutex> guard(mutex);
      otherStopped = true;
      changed.notify_all();
    };
    const FileApplier other = applierOn(std::make_shared<WaitingFileSystem>(stopped));
    std::thread thread;
    const std::string firstFolder = fs::splitPath(mine.front().path).directory;
    const FileApplier local = applierOn(std::make_shared<HookedFileSystem>(firstFolder, [&] {
      thread = std::thread([&] {
        other.apply(theirs, false, false);
        stopped();
      });
      std::unique_lock<std::mutex> guard(mutex);
      changed.wait(guard, [&] { return otherStopped; });
    }));
    try {
      local.apply(mine, false, false);
    } catch (...) {
      if (thread.joinable()) thread.join();
      throw;
    }
    if (thread.joinable()) thread.join();
  }
};

TEST_F(FileApplierConcurrentTest, AFileTakenOverByBothKeepsTheUsersBackup) {
  // A state file both read cleanly, managing another file.
  t.tree.mkdir("allowed/other");
  t.applier().apply({item("other/o.json", "O1")}, false, false);
  test::writeAt(t.target("x.json"), "USER-X", 0640);

  applyBoth({item("x.json", "P1"), item("other/o.json", "O1")}, {item("x.json", "P1")});
  EXPECT_EQ(test::readFile(t.target("x.json")), "P1");

  const auto released = t.applier().apply({}, true, false);
  EXPECT_TRUE(released.errors.empty());
  EXPECT_EQ(test::readFile(t.target("x.json")), "USER-X");
  EXPECT_EQ(test::modeOf(t.target("x.json")), 0640u);
}

TEST_F(FileApplierConcurrentTest, WhatTheOtherApplyRecordedIsNeverSavedOver) {
  t.tree.mkdir("allowed/other");
  t.applier().apply({item("other/o.json", "O1")}, false, false);
  test::writeAt(t.target("x.json"), "USER-X", 0640);

  applyBoth({item("other/o.json", "O2")}, {item("x.json", "P1")});
  EXPECT_EQ(test::readFile(t.target("x.json")), "P1");
  EXPECT_EQ(test::readFile(t.target("other/o.json")), "O2");
  const auto state = t.applier().loadState();
  EXPECT_TRUE(state.entries.contains(t.target("x.json")));
  EXPECT_TRUE(state.entries.contains(t.target("other/o.json")));

  // Both let go: the user's file is back, the other one gone.
  t.now += std::chrono::hours(1);
  const auto released = t.applier().apply({}, true, false);
  EXPECT_TRUE(released.errors.empty());
  EXPECT_EQ(test::readFile(t.target("x.json")), "USER-X");
  EXPECT_FALSE(test::exists(t.target("other/o.json")));
}

}  // namespace
}  // namespace tavra
