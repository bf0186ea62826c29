// `status` run as a program on fixture reports: the listing under a fixed locale and time zone,
// the JSON as python3 reads and writes it, and the line against the real clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/python.h"
#include "support/temp_tree.h"
#include "tavra/status_report.h"
#include "tool_process.h"

namespace tavra::test {
namespace {

// Each fixture name pairs a report NAME.json with its golden listing NAME.txt in this folder;
// TAVRA_TEST_DIR comes from the build.
const std::string fixtures = std::string(TAVRA_TEST_DIR) + "/tavractl/fixtures/status/";

TEST(StatusProgramTest, ListingMatchesItsGoldenText) {
  // Each listing must equal its .txt byte for byte, exit 0 and leave stderr empty; the name is
  // streamed into the message so a failure shows which fixture broke.
  for (const std::string name : {"degraded", "no-catalog"}) {
    ProcessResult result = runTavractl({"status", "--file", fixtures + name + ".json"});
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.output, readFile(fixtures + name + ".txt")) << name;
    EXPECT_EQ(result.errors, "");
  }
}

// Takes everything before the first newline; with no newline find gives npos and substr returns
// the whole text, and an empty text gives "".
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// One run of the listing: NAME=value strings set in the child's environment, and the date and time
// text expected after "last run " on the first line.
struct ZoneCase {
  std::vector<std::string> environment;
  std::string header;
};

// The report was written at 13:45:30 UTC; the zones show it in their own time, also on a machine
// without tzdata (TZDIR leads the C library to no zone files), where Olson ids come from ICU.
const std::vector<ZoneCase> zoneCases{
    {{"LC_ALL=de_DE.UTF-8", "TZ=Europe/Berlin"}, "15.06.2025, 15:45:30"},
    {{"LC_ALL=", "LC_TIME=fr_FR.UTF-8", "TZ=Asia/Tokyo"}, "15 juin 2025, 22:45:30"},
    {{"LC_ALL=de_DE.UTF-8", "TZ=:America/New_York"}, "15.06.2025, 09:45:30"},
    {{"LC_ALL=de_DE.UTF-8", "TZ=EST5EDT,M3.2.0,M11.1.0"}, "15.06.2025, 09:45:30"},
    {{"LC_ALL=de_DE.UTF-8", "TZ=<+0545>-5:45"}, "15.06.2025, 19:30:30"},
    {{"LC_ALL=de_DE.UTF-8", "TZ=GMT+5"}, "15.06.2025, 08:45:30"},
    {{"LC_ALL=de_DE.UTF-8", "TZ="}, "15.06.2025, 13:45:30"},
};

TEST(StatusProgramTest, ListingFollowsTheLocaleAndTimeZone) {
  // Every case runs twice, once with the system's zone files and once with TZDIR pointing at a
  // missing folder; the header must come out the same both ways.
  for (const bool zoneFiles : {true, false}) {
    for (const ZoneCase& c : zoneCases) {
      std::vector<std::string> environment = c.environment;
      // TZDIR goes last, so environment.back() in the failure messages names it on the pass
      // without zone files and names the TZ entry on the other pass.
      if (!zoneFiles) environment.emplace_back("TZDIR=/nonexistent");
      ProcessResult result =
          runTavractl({"status", "--file", fixtures + "degraded.json"}, environment);
      // POSIX TZ strings count offsets west of UTC, so "GMT+5" turns 13:45:30 into 08:45:30 and
      // "<+0545>-5:45" into 19:30:30; EST5EDT is on daylight time in June, UTC-4, giving 09:45:30.
      EXPECT_EQ(firstLine(result.output), "Tavra 0.2.1 \u2014 last run " + c.header)
          << environment.back();
      EXPECT_EQ(result.errors, "") << environment.back();
    }
  }
}

// A zone nobody knows reads as UTC, and the listing says so instead of showing a wrong time
// without a word.
TEST(StatusProgramTest, AnUnknownZoneIsReported) {
  // A misspelt Olson id, an unknown id behind the colon prefix and an absolute path that does not
  // exist; each must still exit 0 and show 13:45:30, the UTC time.
  for (const std::string zone : {"Europe/Berln", ":Not/AZone", "/nonexistent/Europe/Berlin"}) {
    ProcessResult result = runTavractl({"status", "--file", fixtures + "degraded.json"},
                                       {"LC_ALL=de_DE.UTF-8", "TZ=" + zone});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(firstLine(result.output), "Tavra 0.2.1 \u2014 last run 15.06.2025, 13:45:30");
    // The warning quotes the zone without its leading colon, so ":Not/AZone" is reported as
    // "Not/AZone", while the path keeps its full text.
    const std::string shown = zone.starts_with(':') ? zone.substr(1) : zone;
    EXPECT_EQ(result.errors, "tavractl: warning: unknown time zone \"" + shown +
                                 "\" in TZ; times are shown in UTC\n");
  }
}

// The machine without tzdata itself: this one as it is when it has no zone files, else an empty
// folder over them in a private mount namespace.
TEST(StatusProgramTest, ListingOnAMachineWithoutZoneFiles) {
  // Holds the empty zoneinfo folder that is bind-mounted over the system's zone files.
  TempTree tree;
  // With no zone files on this machine the tool is simply started through env with each case's
  // variables.
  std::vector<std::string> prefix = {"env"};
  if (std::filesystem::exists("/usr/share/zoneinfo")) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hide the zone files in a mount namespace";
    if (!hasProgram("unshare") || !hasProgram("mount") ||
        runProcess({"unshare", "-m", "true"}).status != 0) {
      GTEST_SKIP() << "no private mount namespace here (unshare -m, mount)";
    }
    // In its own private mount namespace, sh bind-mounts the empty folder ($1) over
    // /usr/share/zoneinfo, checks it now lists nothing, shifts the folder off and execs env with
    // the case variables and the tool; if the mount or the check fails the && chain stops and sh
    // exits non-zero. The second "sh" is $0.
    prefix = {
        "unshare",
        "-m",
        "--propagation",
        "private",
        "sh",
        "-c",
        "mount --bind \"$1\" /usr/share/zoneinfo && [ -z \"$(ls -A /usr/share/zoneinfo)\" ] && "
        "shift && exec env \"$@\"",
        "sh",
        tree.mkdir("zoneinfo")};
  }
  for (const ZoneCase& c : zoneCases) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    argv.insert(argv.end(), {tavractlPath, "status", "--file", fixtures + "degraded.json"});
    ProcessResult result = runProcess(argv);
    // stderr is shown on failure so a failed mount in the prefix is visible.
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(firstLine(result.output), "Tavra 0.2.1 \u2014 last run " + c.header)
        << c.environment.back();
    EXPECT_EQ(result.errors, "") << c.environment.back();
  }
}

TEST(StatusProgramTest, JsonIsTheReportAsPythonWritesItSortedAndPretty) {
  if (!pythonHas({"json"})) GTEST_SKIP() << "python3 is not available";
  ProcessResult result = runTavractl({"status", "--json", "--file", fixtures + "degraded.json"});
  ASSERT_EQ(result.status, 0);
  // Python's json.dumps never escapes '/', so an escaped slash would already break the byte
  // comparison below; this check names the cause directly.
  EXPECT_EQ(result.output.find("\\/"), std::string::npos) << "slashes are not escaped";
  // The printed JSON must parse to the same data as the fixture and equal json.dumps with
  // two-space indent, sorted keys, " : " between key and value, non-ASCII left as is, plus one
  // trailing newline.
  PythonResult check = runPython(R"PY(
import json, sys
printed = sys.stdin.read()
original = json.load(open(sys.argv[1]))
assert json.loads(printed) == original
expected = json.dumps(original, indent=2, sort_keys=True, separators=(',', ' : '), ensure_ascii=False)
print('same' if printed == expected + '\n' else 'different:\n' + printed)
)PY",
                                 {fixtures + "degraded.json"}, result.output);
  EXPECT_EQ(check.output, "same\n");
}

TEST(StatusProgramTest, LineAgainstTheRealClock) {
  TempTree tree;
  // The fixture's report is reused and only its timestamp changes from case to case.
  StatusReport report = StatusReport::decode(readFile(fixtures + "degraded.json"));
  // Truncated to whole seconds so each written timestamp falls on a second.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  struct Case {
    std::chrono::seconds age;
    std::string minutes;
  };
  // Ages of 20 s and 61 min 20 s must show "0m" and "61m"; the 20 s margin lets the tool start a
  // few seconds later without the shown minute changing.
  for (const auto& c :
       std::vector<Case>{{std::chrono::seconds(20), "0"},
                         {std::chrono::minutes(61) + std::chrono::seconds(20), "61"}}) {
    report.timestamp = now - c.age;
    const std::string path = tree.write("status.json", report.encode());
    ProcessResult result = runTavractl({"status", "--line", "--file", path});
    EXPECT_EQ(result.output,
              "degraded | catalog 2026.12.1 | managed claude-code,codex | last run " + c.minutes +
                  "m ago | problems gemini-cli:degraded\n");
    // --check exits 1 because this report's health is degraded.
    EXPECT_EQ(runTavractl({"status", "--line", "--check", "--file", path}).status, 1);
  }
}

TEST(StatusProgramTest, NoReportAndUnusableReports) {
  TempTree tree;
  // A missing report is not an error for --line: "no-status" on stdout, exit 1 and nothing on
  // stderr.
  ProcessResult line = runTavractl({"status", "--line", "--check", "--file", tree.path("none")});
  EXPECT_EQ(line.status, 1);
  EXPECT_EQ(line.output, "no-status\n");
  EXPECT_EQ(line.errors, "");
  // A folder passed as --file cannot be read as a report; --json then exits 64 with no output.
  ProcessResult json = runTavractl({"status", "--json", "--file", tree.mkdir("folder")});
  EXPECT_EQ(json.status, 64);
  EXPECT_EQ(json.output, "");
  // rfind with position 0 only matches at the start, so this checks that stderr begins with the
  // message.
  EXPECT_EQ(json.errors.rfind("Error: no status yet; is tavrad running?", 0), 0u);
}

}  // namespace
}  // namespace tavra::test
