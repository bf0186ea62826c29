// `apply`: the root check first, then either a signal to every tavrad or one pass in-process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_context.h"
#include "support/other_user.h"
#include "support/temp_tree.h"
#include "tool_process.h"

namespace tavra::test {
namespace {

// Both `apply` and `apply --local` give exactly these three lines on standard error and nothing on
// standard output.
const std::string notRoot =
    "Error: must be run as root (sudo)\n"
    "Usage: tavractl apply [--local]\n"
    "  See 'tavractl apply --help' for more information.\n";

TEST(ApplyTest, ANonRootUserIsRefusedBeforeAnythingIsLookedAt) {
  FakeContext fake;
  fake.uid = 501;
  // A process table that fails the test when read shows the root check runs before any daemon
  // lookup.
  fake.context.processTable = []() -> std::vector<Discovery::RunningProcess> {
    ADD_FAILURE() << "the process table was read";
    return {};
  };
  for (const auto& words : std::vector<std::vector<std::string>>{{"apply"}, {"apply", "--local"}}) {
    ToolResult result = fake.run(words);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, notRoot);
  }
  EXPECT_TRUE(fake.signals.empty());
}

TEST(ApplyTest, EveryRootProcessNamedExactlyTavradGetsAHangup) {
  FakeContext fake;
  // Only 10, 13 and 15 qualify: owned by root, with a last path part of exactly `tavrad`. 11, 12
  // and 14 differ in name or case, 16 has `tavrad` only as a folder, 17 is owned by nobody and
  // 18's owner is unknown.
  fake.processes = {
      {10, "root", "/usr/local/bin/tavrad"},  {11, "root", "/usr/local/bin/tavrad-old"},
      {12, "root", "/usr/local/bin/Tavrad"},  {13, "root", "/opt/tavra/tavrad"},
      {14, "root", "/usr/local/bin/tavradx"}, {15, "root", "tavrad"},
      {16, "root", "/tavrad/sleep"},          {17, "nobody", "/tmp/tavrad"},
      {18, "?", "/usr/local/bin/tavrad"}};
  ToolResult result = fake.run({"apply"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "Signalled tavrad; see `tavractl status` in a few seconds.\n");
  EXPECT_EQ(fake.signals,
            (std::vector<FakeContext::Signal>{{10, SIGHUP}, {13, SIGHUP}, {15, SIGHUP}}));
}

// Another user's program named tavrad is no daemon: with only such stand-ins running the daemon is
// reported as not running and nobody is signalled.
TEST(ApplyTest, NoDaemonRunning) {
  // There are two tables: one with a root process under a near name, and one with the exact name
  // owned by nobody or by an unknown user. Each must give the not-running error and send no
  // signal.
  for (const std::vector<Discovery::RunningProcess>& processes :
       std::vector<std::vector<Discovery::RunningProcess>>{
           {{11, "root", "/usr/local/bin/tavrad-old"}},
           {{12, "nobody", "/tmp/tavrad"}, {13, "?", "/usr/local/bin/tavrad"}}}) {
    FakeContext fake;
    fake.processes = processes;
    ToolResult result = fake.run({"apply"});
    EXPECT_EQ(result.status, 64);
    // Only the first line of the error is compared.
    EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')),
              "Error: tavrad is not running (use --local to apply once)");
    EXPECT_TRUE(fake.signals.empty());
  }
}

TEST(ApplyTest, LocalRunsOnePassAndPrintsItsSummaryChangesAndErrors) {
  FakeContext fake;
  // The report comes out as health, catalog and managed harnesses on one line, then each change as
  // its action and path, then each error after a cross mark; a report of health `error` still
  // exits 0.
  fake.context.localPass = [] {
    StatusReport report;
    report.health = StatusReport::Health::error;
    report.harnesses = {{"codex", StatusReport::HarnessState::managed, {}, {}, {}, {}}};
    report.changes = {{"/private/etc/codex/config.toml", "codex", FileApplier::Action::created},
                      {"/x/y.json", "codex", FileApplier::Action::restoredBackup}};
    report.errors = {"/z: io: cannot write /z: Permission denied"};
    return report;
  };
  // A failing process table proves `--local` never looks for the daemon.
  fake.context.processTable = []() -> std::vector<Discovery::RunningProcess> {
    ADD_FAILURE() << "the daemon was looked for";
    return {};
  };
  ToolResult result = fake.run({"apply", "--local"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "error; catalog none; managed: codex\n"
            "  created: /private/etc/codex/config.toml\n"
            "  restoredBackup: /x/y.json\n"
            "\u2717 /z: io: cannot write /z: Permission denied\n");
}

// The built program as user 65534.
TEST(ApplyProgramTest, AsAnOrdinaryUserItFailsWithTheRootMessage) {
  OtherUser user;
  if (user.unavailable()) GTEST_SKIP() << *user.unavailable();
  const std::string tool = user.copy(tavractlPath, "tavractl");
  // `local` is a copy of each literal; the empty one stands for plain `apply`.
  for (const std::string local : {"", "--local"}) {
    std::vector<std::string> argv = {tool, "apply"};
    if (!local.empty()) argv.push_back(local);
    ProcessResult result = user.run(argv);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, notRoot);
  }
}

// The built program against the real process table, inside a process-id namespace of its own so
// that no daemon of anyone else on this machine is signalled: only the stand-in named tavrad
// gets the hangup; tavrad-old and Tavrad keep running.
TEST(ApplyProgramTest, SignalsOnlyAStandInNamedExactlyTavrad) {
  // unshare needs root to make the new process-id namespace and mount its /proc.
  if (geteuid() != 0 || !hasProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  TempTree tree;
  for (const std::string name : {"tavrad", "tavrad-old", "Tavrad"}) {
    std::filesystem::copy_file("/bin/sleep", tree.path(name));
    ::chmod(tree.path(name).c_str(), 0755);
  }
  const std::string script = R"SH(
set -u
d=$1 tool=$2
"$d/tavrad" 600 & a=$!
"$d/tavrad-old" 600 & b=$!
"$d/Tavrad" 600 & c=$!
# Each child is a forked shell until it executes its stand-in.
for pid in $a $b $c; do
  n=0
  until readlink "/proc/$pid/exe" | grep -q "^$d/"; do n=$((n + 1)); [ $n -lt 100000 ] || exit 90; done
done
"$tool" apply
echo "apply=$?"
wait $a; echo "tavrad=$?"
kill -0 $b && echo "tavrad-old running"
kill -0 $c && echo "Tavrad running"
kill $b $c
)SH";
  ProcessResult result = runProcess({"unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                                     script, "sh", tree.root(), tavractlPath});
  // The status 129 is 128 plus SIGHUP's number 1, which is what the shell reports for a child
  // ended by the hangup.
  EXPECT_EQ(result.output,
            "Signalled tavrad; see `tavractl status` in a few seconds.\n"
            "apply=0\n"
            "tavrad=129\n"
            "tavrad-old running\n"
            "Tavrad running\n")
      << result.errors;
}

// The same against a stand-in that user 65534 runs: it keeps running, and the daemon is reported
// as not running.
TEST(ApplyProgramTest, AnotherUsersProgramNamedTavradIsNotSignalled) {
  if (geteuid() != 0 || !hasProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  OtherUser user;
  if (user.unavailable()) GTEST_SKIP() << *user.unavailable();
  const std::string standIn = user.copy("/bin/sleep", "tavrad");
  const std::string script = R"SH(
set -u
standIn=$(readlink -f "$1") tool=$2
setpriv --reuid 65534 --regid 65534 --clear-groups "$standIn" 600 & a=$!
n=0
until [ "$(readlink "/proc/$a/exe")" = "$standIn" ]; do n=$((n + 1)); [ $n -lt 100000 ] || exit 90; done
"$tool" apply 2>/dev/null
echo "apply=$?"
kill -0 $a && echo "theirs running"
kill $a
)SH";
  ProcessResult result = runProcess({"unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                                     script, "sh", standIn, tavractlPath});
  // Status 64 shows the other user's process is not counted as the daemon, and "theirs running"
  // shows it got no hangup; apply's error text is discarded in the script.
  EXPECT_EQ(result.output, "apply=64\ntheirs running\n") << result.errors;
}

}  // namespace
}  // namespace tavra::test
