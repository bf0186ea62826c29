// `simulate` run as a program: a whole pass into a folder, read back with `status --file`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/catalog_fixtures.h"
#include "support/crypto_fixtures.h"
#include "support/other_user.h"
#include "support/temp_tree.h"
#include "tavra/constants.h"
#include "tavra/plist.h"
#include "tavra/secret_envelope.h"
#include "tavra/status_report.h"
#include "tavra/support_layout.h"
#include "tool_process.h"

namespace tavra::test {
namespace {

namespace stdfs = std::filesystem;

// The test directory comes from the build; its fixtures hold the catalog and the fragments folder
// that each test starts from.
const std::string fixtures = std::string(TAVRA_TEST_DIR) + "/tavractl/fixtures/simulate/";
// The support directory is an absolute Mac path, so appending it to an output folder gives the
// place where the simulation keeps its support files.
const std::string supportBelow(Constants::supportDirectory);

class SimulateTest : public ::testing::Test {
 protected:
  // Each test gets a fresh tree with copies of the fixtures and an empty work folder, which is the
  // working directory for a relative --out.
  SimulateTest() {
    stdfs::copy(fixtures + "fragments", tree.path("fragments"));
    tree.write("catalog.json", readFile(fixtures + "catalog.json"));
    tree.mkdir("work");
  }

  // Extra words such as --key stay after the fragment folders and before the --catalog and --out
  // options appended here. The tool runs in work, so "sim" means work/sim.
  ProcessResult simulate(std::vector<std::string> words, const std::string& out) {
    words.insert(words.begin(), "simulate");
    words.insert(words.end(), {"--catalog", tree.path("catalog.json"), "--out", out});
    return runTavractlIn(tree.path("work"), words);
  }

  // Decodes the status file that a pass wrote inside the given output folder.
  StatusReport report(const std::string& folder) {
    return StatusReport::decode(readFile(supportLayout::statusFile(folder + supportBelow)));
  }

  // Returns a pointer into r, or nullptr when no harness has that id; the pointer is usable only
  // while r lives.
  const StatusReport::HarnessStatus* harness(const StatusReport& r, const std::string& id) {
    for (const auto& h : r.harnesses) {
      if (h.id == id) return &h;
    }
    return nullptr;
  }

  TempTree tree;
};

// A relative --out lands in work/sim. The printed changes use the paths a Mac would have, while
// the Status line gives the real file inside the folder.
TEST_F(SimulateTest, ARelativeFolderIsBelowTheWorkingDirectory) {
  ProcessResult result = simulate({tree.path("fragments")}, "sim");
  const std::string folder = tree.path("work/sim");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output,
            "ok; catalog 2026.12.1; managed: codex,claude-code\n"
            "  created: /etc/codex/requirements.toml\n"
            "  created: /Library/Application Support/ClaudeCode/managed-settings.json\n"
            "Status: " +
                supportLayout::statusFile(folder + supportBelow) + "\n");
  // A successful pass writes nothing to standard error.
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(readFile(folder + "/etc/codex/requirements.toml"),
            "# Managed by Tavra (com.zelkorandin.tavra). Local changes are overwritten.\n"
            "allowed_approval_policies = [\"untrusted\", \"on-request\"]\n");
  EXPECT_TRUE(exists(folder + "/Library/Application Support/ClaudeCode/managed-settings.json"));
  // The catalog cache, with its signature file, and the state are kept inside the folder as well.
  EXPECT_TRUE(exists(supportLayout::catalogDirectory(folder + supportBelow) + "/catalog.json.sig"));
  EXPECT_TRUE(exists(supportLayout::stateFile(folder + supportBelow)));

  // The fragments became the plists a Mac would hold.
  Value baseline = Value::parsePlist(readFile(
      folder + "/Library/Managed Preferences/com.zelkorandin.tavra.policy.baseline.plist"));
  // The baseline fragment became a plist that keeps its own keys; no Enabled key is added.
  EXPECT_EQ(baseline[KeyPath("PolicyID")], Value("baseline"));
  EXPECT_EQ(baseline[KeyPath("Priority")], Value(10));
  EXPECT_EQ(baseline[KeyPath("Description")], Value("Organisation baseline"));
  EXPECT_FALSE(baseline[KeyPath("Enabled")].has_value());
  EXPECT_TRUE(
      exists(folder + "/Library/Managed Preferences/com.zelkorandin.tavra.policy.team.plist"));

  // The report reads as on a Mac.
  StatusReport r = report(folder);
  // Report outputs are Mac paths, and neither the change paths nor any byte of the status file
  // contains the folder's real path.
  EXPECT_EQ(harness(r, "codex")->outputs, std::vector<std::string>{"/etc/codex/requirements.toml"});
  for (const auto& change : r.changes) EXPECT_EQ(change.path.find(folder), std::string::npos);
  EXPECT_EQ(readFile(supportLayout::statusFile(folder + supportBelow)).find(folder),
            std::string::npos);
}

// "sim/" is the same folder as "sim", not sim/sim. status --file reads the report from it both as
// one line and as a listing.
TEST_F(SimulateTest, ATrailingSlashNamesTheSameFolderAndStatusReadsTheReport) {
  ASSERT_EQ(simulate({tree.path("fragments")}, "sim/").status, 0);
  const std::string folder = tree.path("work/sim");
  EXPECT_FALSE(exists(tree.path("work/sim/sim")));
  ProcessResult status =
      runTavractl({"status", "--line", "--file", supportLayout::statusFile(folder + supportBelow)});
  EXPECT_EQ(status.output,
            "ok | catalog 2026.12.1 | managed codex,claude-code | last run 0m ago\n");
  ProcessResult listing =
      runTavractl({"status", "--file", supportLayout::statusFile(folder + supportBelow)});
  EXPECT_NE(
      listing.output.find("codex: managed [baseline]\n    \u2192 /etc/codex/requirements.toml\n"),
      std::string::npos)
      << listing.output;

  // The folder is reused: a second pass finds its own state and changes nothing.
  ProcessResult again = simulate({tree.path("fragments")}, tree.path("work/sim") + "/./");
  // The second pass is given the absolute path with "/./" in it. It prints no created lines,
  // because the state left by the first pass shows nothing to change.
  EXPECT_EQ(again.output, "ok; catalog 2026.12.1; managed: codex,claude-code\nStatus: " +
                              supportLayout::statusFile(folder + supportBelow) + "\n");
}

TEST_F(SimulateTest, ASecretOpensOnlyWithItsKey) {
  // A freshly made P-256 key seals the secret in the fragment; keyID names the key that the
  // envelope needs.
  const std::string keyPath =
      makeKey(tree, "org.key.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  const crypto::P256PrivateKey key = crypto::P256PrivateKey::fromPEM(readFile(keyPath));
  const std::string envelope = SecretEnvelope::encrypt("s3cret", key.publicKey().x963());
  const std::string keyID = SecretEnvelope::keyID(key.publicKey().x963());
  tree.write("secret/gemini.json",
             R"({"Harnesses":{"gemini-cli":{"settings":{"apiKey":")" + envelope + R"("}}}})");

  // Without --key the pass still exits 0. The harness holding the secret is degraded with exactly
  // one error naming the key, overall health is degraded, and that harness's settings file is not
  // written.
  ProcessResult closed = simulate({tree.path("secret")}, "closed");
  ASSERT_EQ(closed.status, 0) << closed.errors;
  StatusReport r = report(tree.path("work/closed"));
  EXPECT_EQ(r.health, StatusReport::Health::degraded);
  ASSERT_NE(harness(r, "gemini-cli"), nullptr);
  EXPECT_EQ(harness(r, "gemini-cli")->state, StatusReport::HarnessState::degraded);
  ASSERT_EQ(harness(r, "gemini-cli")->errors.size(), 1u);
  EXPECT_NE(harness(r, "gemini-cli")->errors[0].find(keyID), std::string::npos);
  EXPECT_FALSE(exists(tree.path("work/closed/etc/gemini-cli/settings.json")));

  // With the key, the same fragment opens: the harness is managed and the plain secret reaches its
  // settings file.
  ProcessResult open = simulate({tree.path("secret"), "--key", keyPath}, "open");
  ASSERT_EQ(open.status, 0) << open.errors;
  EXPECT_EQ(harness(report(tree.path("work/open")), "gemini-cli")->state,
            StatusReport::HarnessState::managed);
  EXPECT_NE(readFile(tree.path("work/open/etc/gemini-cli/settings.json")).find("s3cret"),
            std::string::npos);
}

// The simulation does not refuse a catalog for its signature. No signature, one made by an unknown
// key and an unreadable one all give health ok.
TEST_F(SimulateTest, AnyCatalogSignatureOrNoneIsAcceptedAlike) {
  CatalogSigningKey unknown;
  ASSERT_EQ(simulate({tree.path("fragments")}, "unsigned").status, 0);
  tree.write("catalog.json.sig", unknown.signatureFile(readFile(tree.path("catalog.json"))));
  ASSERT_EQ(simulate({tree.path("fragments")}, "signed").status, 0);
  tree.write("catalog.json.sig", "garbage\n");
  ASSERT_EQ(simulate({tree.path("fragments")}, "broken").status, 0);
  for (const std::string name : {"unsigned", "signed", "broken"}) {
    EXPECT_EQ(report(tree.path("work/" + name)).health, StatusReport::Health::ok) << name;
  }
}

TEST_F(SimulateTest, ACatalogThatDoesNotDecodeEndsAfterThePlistsWereWritten) {
  // The harness id is a number, so the catalog does not decode.
  tree.write("catalog.json", R"({"schemaVersion":2,"catalogVersion":"1","harnesses":[{"id":1}]})");
  ProcessResult result = simulate({tree.path("fragments")}, "sim");
  // The run fails with status 1 and nothing on standard output. Yet the plists exist and the
  // support folder does not, so fragments are written before the catalog is decoded.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors.rfind("Error: ", 0), 0u);
  EXPECT_TRUE(exists(tree.path(
      "work/sim/Library/Managed Preferences/com.zelkorandin.tavra.policy.baseline.plist")));
  EXPECT_FALSE(exists(tree.path("work/sim" + supportBelow)));
}

// A catalog whose outputs fall in the places a Mac keeps for Tavra itself: the pass refuses them
// there, and so does the simulation, instead of writing over its own state and fragments.
TEST_F(SimulateTest, OutputsInTheSystemsOwnPlacesAreRefusedAsOnAMac) {
  // Each replace changes only the first occurrence, so the fixture catalog must contain both
  // paths.
  std::string catalog = readFile(tree.path("catalog.json"));
  const auto replace = [&](const std::string& from, const std::string& to) {
    catalog.replace(catalog.find(from), from.size(), to);
  };
  // One harness now writes to the tool's state file and the other to a plist in the preferences
  // folder; both places are reserved for the tool itself.
  const std::string state(Constants::stateFile);
  const std::string domain = "/Library/Managed Preferences/com.zelkorandin.tavra.policy.cc.plist";
  replace("/etc/codex/requirements.toml", state);
  replace("/Library/Application Support/ClaudeCode/managed-settings.json", domain);
  tree.write("catalog.json", catalog);

  // Two passes go into one folder. The second finds the first pass's state and must refuse in the
  // same way.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    ProcessResult result = simulate({tree.path("fragments")}, "sim");
    ASSERT_EQ(result.status, 0) << result.errors;
    // Both outputs are refused, so no harness is managed and health is degraded, yet the exit
    // status stays 0.
    EXPECT_EQ(result.output,
              "degraded; catalog 2026.12.1; managed: none\n"
              "\u2717 " +
                  state + ": path not allowed: " + state +
                  ": reserved for Tavra\n"
                  "\u2717 " +
                  domain + ": path not allowed: " + domain +
                  ": reserved for Tavra\n"
                  "Status: " +
                  supportLayout::statusFile(tree.path("work/sim") + supportBelow) + "\n");
    const StatusReport r = report(tree.path("work/sim"));
    EXPECT_EQ(harness(r, "codex")->state, StatusReport::HarnessState::error);
    // The refused path stays in outputs, in its Mac form, next to a single error.
    EXPECT_EQ(harness(r, "codex")->outputs, std::vector<std::string>{state});
    EXPECT_EQ(harness(r, "codex")->errors,
              std::vector<std::string>{"path not allowed: " + state + ": reserved for Tavra"});
    EXPECT_TRUE(r.fragmentErrors.empty());
    // No fragment error arises, and the reserved plist is never written inside the folder.
    EXPECT_FALSE(exists(tree.path("work/sim" + domain)));
  }
}

// Each case runs in work and checks only the start of standard error. The catalog and fragment
// cases expect 64; the output-folder and key cases expect 1.
TEST_F(SimulateTest, UnusableInputs) {
  tree.write("a-file", "x");
  struct Case {
    std::string name;
    std::vector<std::string> words;
    int status;
    std::string errorStart;
  };
  const std::string missingCatalog = tree.path("missing.json");
  for (const auto& c : std::vector<Case>{
           {"OutIsAFile",
            {"simulate", tree.path("fragments"), "--catalog", tree.path("catalog.json"), "--out",
             tree.path("a-file")},
            1,
            "Error: cannot create directory " + tree.path("a-file") + ": Not a directory\n"},
           {"CatalogMissing",
            {"simulate", tree.path("fragments"), "--catalog", missingCatalog, "--out", "x"},
            64,
            "Error: cannot read " + missingCatalog + "\n"},
           {"CatalogIsAFolder",
            {"simulate", tree.path("fragments"), "--catalog", tree.path("fragments"), "--out", "x"},
            64,
            "Error: cannot read " + tree.path("fragments") + "\n"},
           {"KeyMissing",
            {"simulate", tree.path("fragments"), "--catalog", tree.path("catalog.json"), "--out",
             "x", "--key", tree.path("nokey.pem")},
            1,
            "Error: cannot read " + tree.path("nokey.pem") + ": No such file or directory\n"},
           {"KeyNotPEM",
            {"simulate", tree.path("fragments"), "--catalog", tree.path("catalog.json"), "--out",
             "x", "--key", tree.path("catalog.json")},
            1,
            "Error: "},
           {"FragmentsMissing",
            {"simulate", tree.path("nothing"), "--catalog", tree.path("catalog.json"), "--out",
             "x"},
            64,
            "Error: " + tree.path("nothing") + " not found\n"},
       }) {
    SCOPED_TRACE(c.name);
    ProcessResult result = runTavractlIn(tree.path("work"), c.words);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors.substr(0, c.errorStart.size()), c.errorStart);
    // Every failure must end in an "Error: " line, never in text mentioning std::terminate from an
    // uncaught exception.
    EXPECT_EQ(result.errors.find("terminate"), std::string::npos);
  }
}

TEST_F(SimulateTest, BadFragmentFilesArePrintedAndSkipped) {
  // Each bad file is printed with a ✗ and its path: broken.json on the first line, empty.plist on
  // a later one. The good fragments are still applied and the exit status is 0.
  tree.write("fragments/broken.json", "{");
  tree.write("fragments/empty.plist", "");
  ProcessResult result = simulate({tree.path("fragments")}, "sim");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.rfind("\u2717 " + tree.path("fragments") + "/broken.json: ", 0), 0u)
      << result.output;
  EXPECT_NE(result.output.find("\n\u2717 " + tree.path("fragments") + "/empty.plist: "),
            std::string::npos);
  EXPECT_NE(result.output.find("managed: codex,claude-code\n"), std::string::npos);
}

TEST_F(SimulateTest, TwoFragmentsOfOneDomainWriteOnePlistAndTheLaterWins) {
  // Both folders hold shared.json, so both fragments map to the domain ending in .shared. The
  // later folder's fragment is the one written, and the report lists only it, with priority 0
  // since none is set.
  tree.write("one/shared.json", R"({"PolicyID":"first","Harnesses":{}})");
  tree.write("two/shared.json", R"({"PolicyID":"second","Harnesses":{}})");
  ASSERT_EQ(simulate({tree.path("one"), tree.path("two")}, "sim").status, 0);
  Value written = Value::parsePlist(readFile(
      tree.path("work/sim/Library/Managed Preferences/com.zelkorandin.tavra.policy.shared.plist")));
  EXPECT_EQ(written[KeyPath("PolicyID")], Value("second"));
  EXPECT_EQ(report(tree.path("work/sim")).fragments,
            std::vector<std::string>{"second (priority 0)"});
}

TEST_F(SimulateTest, ADomainThatIsNoFileNameIsRefused) {
  // The domain is taken from the payload's PayloadType. One containing "/../.." is not a file name
  // and ends the run with status 1 and this exact message.
  Value profile = Value::Object{
      {"PayloadContent",
       Value::Array{Value::Object{{"PayloadType", "com.zelkorandin.tavra.policy.x/../../escape"},
                                  {"Harnesses", Value::Object{}}}}}};
  tree.write("odd/odd.mobileconfig", plist::writeXML(profile));
  ProcessResult result = simulate({tree.path("odd")}, "sim");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.errors,
      "Error: policy domain is not a file name: com.zelkorandin.tavra.policy.x/../../escape\n");
}

TEST_F(SimulateTest, AFolderThatLeadsOutThroughALinkIsRefused) {
  TempTree elsewhere;
  tree.mkdir("work/sim");
  // Library in the output folder is a link to another temporary tree; the pass stops with 64 and
  // the other tree stays empty.
  stdfs::create_directory_symlink(elsewhere.root(), tree.path("work/sim/Library"));
  ProcessResult result = simulate({tree.path("fragments")}, "sim");
  EXPECT_EQ(result.status, 64);
  EXPECT_NE(result.errors.find("through a symbolic link"), std::string::npos) << result.errors;
  EXPECT_TRUE(stdfs::is_empty(elsewhere.root())) << "nothing was made through the link";
}

// The catalog cache, the applied copies and the backups live in folders of the support folder;
// a link there must not carry the pass's writes out of the output folder either.
TEST_F(SimulateTest, ALinkInsideTheSupportFolderIsRefused) {
  // Each of the catalog, applied and backups folders is tried in its own output folder. The
  // support folder is made beforehand, and the named folder inside it is a link to an empty tree.
  for (const std::string_view folder :
       {supportLayout::catalogName, supportLayout::appliedName, supportLayout::backupsName}) {
    const std::string name(folder);
    SCOPED_TRACE(name);
    TempTree elsewhere;
    const std::string out = "sim-" + name;
    tree.mkdir("work/" + out + supportBelow);
    // A file that is there before the first pass is backed up.
    tree.write("work/" + out + "/etc/codex/requirements.toml", "model = \"local\"\n");
    stdfs::create_directory_symlink(elsewhere.root(),
                                    tree.path("work/" + out + supportBelow) + "/" + name);
    ProcessResult result = simulate({tree.path("fragments")}, out);
    // Whichever of the three folders holds the link, the pass exits 64 and names the symbolic
    // link.
    EXPECT_EQ(result.status, 64);
    EXPECT_NE(result.errors.find("through a symbolic link"), std::string::npos) << result.errors;
    EXPECT_TRUE(stdfs::is_empty(elsewhere.root())) << "nothing was written through the link";
  }
}

// A link left in the preferences folder whose target is gone is no fragment: skipped without a
// trace, as on a Mac, and the pass is whole.
TEST_F(SimulateTest, ALinkThatLeadsNowhereInThePreferencesFolderIsSkipped) {
  const std::string preferences = tree.mkdir("work/sim/Library/Managed Preferences");
  // A link to gone.plist, which does not exist, named like a fragment's plist.
  stdfs::create_symlink(tree.path("gone.plist"),
                        preferences + "/com.zelkorandin.tavra.policy.old.plist");
  ProcessResult result = simulate({tree.path("fragments")}, "sim");
  // The pass succeeds, starts with an ok line, and the report carries no error from the dangling
  // link.
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output.rfind("ok; catalog 2026.12.1; managed: codex,claude-code\n", 0), 0u)
      << result.output;
  const StatusReport r = report(tree.path("work/sim"));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(exists(tree.path("work/sim/etc/codex/requirements.toml")));
}

// A pipe where a fragment's plist goes would make a write into it wait for a reader for ever:
// the plist is replaced instead, as every file of the simulation is.
TEST_F(SimulateTest, APipeWhereAPlistGoesIsReplacedWithoutWaiting) {
  const std::string plist = tree.mkdir("work/sim/Library/Managed Preferences") +
                            "/com.zelkorandin.tavra.policy.baseline.plist";
  // A FIFO sits where the baseline fragment's plist is written.
  ASSERT_EQ(::mkfifo(plist.c_str(), 0644), 0);
  // runProcess is called directly with a 20 second limit, so a write blocked on the FIFO ends the
  // test instead of hanging it.
  ProcessResult result = runProcess({tavractlPath, "simulate", tree.path("fragments"), "--catalog",
                                     tree.path("catalog.json"), "--out", tree.path("work/sim")},
                                    {}, std::chrono::seconds(20));
  EXPECT_EQ(result.status, 0) << result.errors;
  // The FIFO was replaced by a regular plist holding the fragment's content.
  EXPECT_TRUE(stdfs::is_regular_file(plist));
  EXPECT_EQ(Value::parsePlist(readFile(plist))[KeyPath("PolicyID")], Value("baseline"));
}

// The root as output folder would be a real pass over the machine's own preferences, catalog
// cache and state, with a catalog the daemon cannot verify: refused before anything is written.
// Run as an ordinary user, so that nothing could be written there even if it were not refused.
TEST_F(SimulateTest, TheRootIsNoOutputFolder) {
  OtherUser user;
  // Skipped when no other user is available. The tool and the inputs are copied to places that
  // user can run and read.
  if (user.unavailable()) GTEST_SKIP() << *user.unavailable();
  const std::string tool = user.copy(tavractlPath, "tavractl");
  const std::string fragments = user.copy(tree.path("fragments"), "fragments");
  const std::string catalog = user.copy(tree.path("catalog.json"), "catalog.json");
  // A link named root in the user's tree leads to "/".
  const std::string link = user.tree().mkdir("work") + "/root";
  stdfs::create_directory_symlink("/", link);
  // Four spellings of the root are each refused with 64 and empty standard output: "/" itself,
  // "/..", the link, and the link with a slash. The message shows the argument as given.
  for (const std::string& out : {std::string("/"), std::string("/.."), link, link + "/"}) {
    SCOPED_TRACE(out);
    ProcessResult result =
        user.run({tool, "simulate", fragments, "--catalog", catalog, "--out", out});
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errors.starts_with("Error: --out " + out +
                                          " is the root folder; simulate needs a folder of its "
                                          "own\n"))
        << result.errors;
  }
}

TEST_F(SimulateTest, WorksAsAnOrdinaryUser) {
  OtherUser user;
  if (user.unavailable()) GTEST_SKIP() << *user.unavailable();
  // The user owns only its output folder; the program and the inputs are readable by anyone.
  const std::string tool = user.copy(tavractlPath, "tavractl");
  const std::string fragments = user.copy(tree.path("fragments"), "fragments");
  const std::string catalog = user.copy(tree.path("catalog.json"), "catalog.json");
  // The other user owns only this folder, and the pass must succeed inside it.
  const std::string out = user.ownFolder("mine") + "/sim";
  ProcessResult result = user.run(
      {"env", "LC_ALL=C", tool, "simulate", fragments, "--catalog", catalog, "--out", out});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("managed: codex,claude-code"), std::string::npos);
  struct stat info {};
  // The written file belongs to the other user, so the pass created it as that user.
  ASSERT_EQ(::stat((out + "/etc/codex/requirements.toml").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, OtherUser::uid);
}

}  // namespace
}  // namespace tavra::test
