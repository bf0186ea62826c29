// The applier's invariant on a failing disk: whatever one call of a pass does wrong (EIO, a full
// disk, a short write, a crash with a power loss), the passes that follow and a final release
// end exactly where a history without the fault ends, and no target is ever taken back to older
// policy than it held.
//
// The history: a first pass on a sound disk manages upd.json (U1, its own), k.json (taken over
// from USER-K, K1), rel.json (taken over from USER-R, R1) and rm.json (M1, its own). Then the
// pass under test updates upd.json to U2, takes over a.json (USER-A to A2), keeps k.json, creates
// deep/dir/c.json in two new folders and releases rel.json (back to USER-R) and rm.json. Then a
// frozen pass (the last applied files re-asserted), the same pass again, and a release of
// everything. The pass under test is run once for every call it makes, with that call failing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/services.h"
#include "support/temp_tree.h"
#include "tavra/error.h"
#include "tavra/file_applier.h"
#include "tavra/support_layout.h"

namespace tavra {
namespace {

using test::FaultyFileSystem;
using Call = FaultyFileSystem::Call;
using Fault = FaultyFileSystem::Fault;
using PowerLoss = FaultyFileSystem::PowerLoss;
using Content = std::optional<std::string>;  // nullopt: no file

// Each target's policy, oldest first: the index is its generation. Anything else at a target
// (a file lost, a mix of bytes) is wrong at once.
struct TargetHistory {
  const char* name;
  std::vector<Content> generations;
};
const std::vector<TargetHistory>& targetHistories() {
  static const std::vector<TargetHistory> histories = {
      {"upd.json", {"U1", "U2"}},
      {"a.json", {"USER-A", "A2"}},
      {"k.json", {"K1"}},
      {"deep/dir/c.json", {std::nullopt, "C1"}},
      {"rel.json", {"R1", "USER-R"}},
      {"rm.json", {"M1", std::nullopt}},
  };
  return histories;
}

// A shape as a finding shows it: on one line, long contents cut short.
std::string brief(const std::string& shape) {
  std::string line;
  for (const char c : shape) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  return line.size() <= 96
             ? line
             : line.substr(0, 96) + "... (" + std::to_string(shape.size()) + " characters)";
}

const std::vector<Content>& generationsOf(const std::string& name) {
  for (const auto& target : targetHistories()) {
    if (target.name == name) return target.generations;
  }
  throw std::logic_error("no target " + name);
}

std::string shown(const Content& content) {
  return content ? brief("\"" + *content + "\"") : "no file";
}

// The whole tree below a folder: each path with its type, and a file's mode, owner and bytes.
using Tree = std::map<std::string, std::string>;
Tree treeBelow(const std::string& root) {
  namespace stdfs = std::filesystem;
  Tree tree;
  std::error_code error;
  for (auto it = stdfs::recursive_directory_iterator(root, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    const std::string path = it->path().string();
    const std::string relative = path.substr(root.size() + 1);
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::ostringstream shape;
    if (S_ISDIR(info.st_mode)) {
      shape << "folder";
    } else if (S_ISREG(info.st_mode)) {
      shape << "file " << std::oct << (info.st_mode & 07777) << std::dec << " uid " << info.st_uid
            << " holding \"" << test::readFile(path) << "\"";
    } else {
      shape << "other, mode " << std::oct << info.st_mode;
    }
    tree[relative] = shape.str();
  }
  return tree;
}

// One run of the history; the pass under test goes through `files`, which the test arms.
class History {
 public:
  History() {
    tree.write("allowed/a.json", "USER-A", 0640);
    tree.write("allowed/k.json", "USER-K", 0600);
    tree.write("allowed/rel.json", "USER-R");
    applier().apply({item("upd.json", "U1"), item("k.json", "K1"), item("rel.json", "R1"),
                     item("rm.json", "M1")},
                    true, false);
    files->disarm();
  }

  void passUnderTest() {
    applyCatching({item("upd.json", "U2"), item("a.json", "A2"), item("k.json", "K1"),
                   item("deep/dir/c.json", "C1")},
                  true);
  }
  void frozenPass() {
    later();
    try {
      const FileApplier on = applier();
      on.apply(on.lastApplied(), false, false);
    } catch (const std::exception&) {
      // A failed state save: what is on disk is checked.
    }
  }
  void finalRelease() { applyCatching({}, true); }

  // What each target holds now.
  std::map<std::string, Content> targets() const {
    std::map<std::string, Content> held;
    for (const auto& history : targetHistories()) {
      const std::string path = allowed + "/" + history.name;
      held[history.name] = test::exists(path) ? Content(test::readFile(path)) : std::nullopt;
    }
    return held;
  }

  test::TempTree tree;
  std::string support = tree.path("support");
  std::string allowed = tree.mkdir("allowed");
  std::shared_ptr<FaultyFileSystem> files = std::make_shared<FaultyFileSystem>(test::files());

 private:
  FileApplier applier() const {
    return FileApplier(support, PathPolicy({}, {allowed + "/"}), geteuid() == 0, files,
                       test::clock([this] { return now_; }));
  }
  FileApplier::Desired item(const std::string& name, const std::string& bytes) const {
    return {allowed + "/" + name, bytes, 0644, "h", name};
  }
  void applyCatching(const std::vector<FileApplier::Desired>& desired, bool unmanage) {
    later();
    try {
      applier().apply(desired, unmanage, false);
    } catch (const std::exception&) {
      // A failed state save is thrown; what is on disk is checked.
    }
  }
  void later() { now_ += std::chrono::minutes(1); }

  Date now_ = Date(std::chrono::seconds(1'800'000'000));
};

// How one row of the table fails the pass under test: which calls it is tried at, what the
// fault is and, for a crash, what the power loss then takes.
struct FaultKind {
  const char* name;
  Call counted;  // the fault is tried at every call of this kind
  Fault fault;
  std::optional<PowerLoss> loss;
};

void PrintTo(const FaultKind& kind, std::ostream* out) {
  *out << kind.name;
}

// One case: the n-th call of the row's kind, as the clean pass made it.
struct FaultCase {
  FaultKind kind;
  std::size_t n = 0;
  std::size_t of = 0;
  FaultyFileSystem::Traced call;
  std::string root;  // shown as "<tree>"
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  std::string path = fault.call.path;
  for (std::size_t at; !fault.root.empty() && (at = path.find(fault.root)) != std::string::npos;) {
    path.replace(at, fault.root.size(), "<tree>");
  }
  *out << "call " << fault.n << " of " << fault.of;
  if (fault.kind.counted != Call::any) *out << " " << fault.kind.counted << " calls";
  *out << " (" << fault.call.kind << " " << path << "): " << fault.kind.fault;
  if (fault.kind.loss) *out << ", " << *fault.kind.loss;
}

// What a history without a fault does: the calls of its pass under test and where it ends.
struct CleanHistory {
  std::vector<FaultyFileSystem::Traced> calls;
  Tree end;
  std::string root;
};

const CleanHistory& cleanHistory() {
  static const CleanHistory clean = [] {
    History history;
    history.passUnderTest();
    CleanHistory result{history.files->trace(), {}, history.tree.root()};
    history.files->disarm();
    history.frozenPass();
    history.passUnderTest();
    history.finalRelease();
    result.end = treeBelow(history.allowed);
    return result;
  }();
  return clean;
}

// Where a run that went wrong differs from the invariant.
class Findings {
 public:
  void add(std::string finding) { found_.push_back(std::move(finding)); }
  bool empty() const { return found_.empty(); }

  // Every target holds one of its generations, none older than it held before.
  void checkGenerations(const std::string& after, const History& history,
                        std::map<std::string, std::size_t>& held) {
    for (const auto& [name, content] : history.targets()) {
      const std::vector<Content>& generations = generationsOf(name);
      std::optional<std::size_t> generation;
      for (std::size_t i = 0; i < generations.size(); ++i) {
        if (generations[i] == content) generation = i;
      }
      if (!generation) {
        add("after " + after + ", " + name + " holds " + shown(content));
      } else if (*generation < held[name]) {
        add("after " + after + ", " + name + " went back to " + shown(content) + " from " +
            shown(generations[held[name]]));
      } else {
        held[name] = *generation;
      }
    }
  }

  // The tree outside the support folder is the clean history's, the support folder holds no
  // record, copy or backup, and no temporary file is left anywhere.
  void checkEnd(const History& history, const Tree& clean) {
    const Tree end = treeBelow(history.allowed);
    for (const auto& [path, shape] : end) {
      const auto expected = clean.find(path);
      if (expected == clean.end()) {
        add("left allowed/" + path + ": " + brief(shape));
      } else if (expected->second != shape) {
        add("allowed/" + path + " is " + brief(shape) + ", not " + brief(expected->second));
      }
    }
    for (const auto& [path, shape] : clean) {
      if (!end.contains(path)) add("lost allowed/" + path + ": " + brief(shape));
    }
    for (const auto& [path, shape] : treeBelow(history.support)) {
      if (path == supportLayout::appliedName || path == supportLayout::backupsName ||
          path == supportLayout::stateName) {
        continue;
      }
      add("left support/" + path + ": " + brief(shape));
    }
    if (test::exists(supportLayout::stateFile(history.support))) {
      try {
        const auto state = FileApplier::State::decode(
            FileApplier::decoder(test::readFile(supportLayout::stateFile(history.support))));
        for (const auto& [key, entry] : state.entries) add("state.json still holds " + key);
        if (state.createdDirectories) add("state.json still records created folders");
      } catch (const std::exception& error) {
        add("state.json does not decode: " + describe(error));
      }
    }
    for (const auto& temporary : test::temporaryFiles(history.tree.root())) {
      add("left the temporary " + temporary.substr(history.tree.root().size() + 1));
    }
  }

  friend std::ostream& operator<<(std::ostream& out, const Findings& findings) {
    for (const auto& finding : findings.found_) out << "\n  " << finding;
    return out;
  }

 private:
  std::vector<std::string> found_;
};

// Runs the history with the fault of `fault` and says where it breaks the invariant.
Findings run(const FaultCase& fault, const Tree& cleanEnd) {
  Findings findings;
  History history;
  std::map<std::string, std::size_t> held;
  findings.checkGenerations("the first pass", history, held);
  history.files->arm(fault.kind.counted, fault.n, fault.kind.fault);
  history.passUnderTest();
  if (!history.files->fired()) findings.add("the fault did not fire");
  try {
    if (fault.kind.loss) history.files->losePower(*fault.kind.loss);
  } catch (const std::exception& error) {
    findings.add("the power loss could not be modelled: " + describe(error));
    return findings;
  }
  history.files->disarm();
  findings.checkGenerations("the failed pass", history, held);
  history.frozenPass();
  findings.checkGenerations("the frozen pass", history, held);
  history.passUnderTest();
  findings.checkGenerations("the pass again", history, held);
  history.finalRelease();
  findings.checkEnd(history, cleanEnd);
  return findings;
}

class FileApplierInvariantTest : public ::testing::TestWithParam<FaultKind> {};

TEST(FileApplierCleanHistoryTest, EndsWithEveryOriginalBackAndNothingOfTheToolLeft) {
  const CleanHistory& clean = cleanHistory();
  const std::string root = clean.root;
  EXPECT_GT(clean.calls.size(), 0u);
  Tree expected;
  const auto file = [](const std::string& mode, const std::string& bytes) {
    return "file " + mode + " uid " + std::to_string(geteuid()) + " holding \"" + bytes + "\"";
  };
  expected["a.json"] = file("640", "USER-A");
  expected["k.json"] = file("600", "USER-K");
  expected["rel.json"] = file("644", "USER-R");
  EXPECT_EQ(clean.end, expected);
}

TEST_P(FileApplierInvariantTest, OneFaultAnywhereEndsWhereACleanHistoryEnds) {
  const FaultKind& kind = GetParam();
  const CleanHistory& clean = cleanHistory();
  std::vector<std::pair<std::size_t, FaultyFileSystem::Traced>> points;
  for (const auto& call : clean.calls) {
    if (kind.counted == Call::any || call.kind == kind.counted) {
      points.emplace_back(points.size() + 1, call);
    }
  }
  if (points.empty()) GTEST_SKIP() << "the pass makes no " << kind.counted << " call here";
  // A fault that stays is tried from the first call of its kind on.
  if (kind.fault == Fault::failing) points.resize(1);
  const std::size_t of = kind.fault == Fault::failing ? 1 : points.size();
  for (const auto& [n, call] : points) {
    const FaultCase fault{kind, n, of, call, clean.root};
    const Findings findings = run(fault, clean.end);
    if (!findings.empty()) ADD_FAILURE() << ::testing::PrintToString(fault) << findings;
  }
}

// Each call of the pass, one fault at a time; and every call of one kind failing.
INSTANTIATE_TEST_SUITE_P(
    Faults, FileApplierInvariantTest,
    ::testing::Values(
        FaultKind{"EIO", Call::any, Fault::ioError, std::nullopt},
        FaultKind{"ENOSPC", Call::any, Fault::noSpace, std::nullopt},
        FaultKind{"ShortWrite", Call::write, Fault::shortWrite, std::nullopt},
        FaultKind{"CrashLosingUnsyncedData", Call::any, Fault::crash, PowerLoss::data},
        FaultKind{"CrashLosingEachFoldersUnsyncedOperations", Call::any, Fault::crash,
                  PowerLoss::folders},
        FaultKind{"CrashLosingFolderOperationsInOrder", Call::any, Fault::crash,
                  PowerLoss::foldersInOrder},
        FaultKind{"EveryWalkFails", Call::walk, Fault::failing, std::nullopt},
        FaultKind{"EveryOpenFails", Call::open, Fault::failing, std::nullopt},
        FaultKind{"EveryCreateFails", Call::create, Fault::failing, std::nullopt},
        FaultKind{"EveryStatusFails", Call::status, Fault::failing, std::nullopt},
        FaultKind{"EveryListFails", Call::list, Fault::failing, std::nullopt},
        FaultKind{"EveryReadFails", Call::read, Fault::failing, std::nullopt},
        FaultKind{"EveryWriteFails", Call::write, Fault::failing, std::nullopt},
        FaultKind{"EveryModeChangeFails", Call::changeMode, Fault::failing, std::nullopt},
        FaultKind{"EveryOwnerChangeFails", Call::changeOwner, Fault::failing, std::nullopt},
        FaultKind{"EverySyncFails", Call::sync, Fault::failing, std::nullopt},
        FaultKind{"EveryRenameFails", Call::rename, Fault::failing, std::nullopt},
        FaultKind{"EveryRemoveFails", Call::remove, Fault::failing, std::nullopt}),
    [](const ::testing::TestParamInfo<FaultKind>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace tavra
