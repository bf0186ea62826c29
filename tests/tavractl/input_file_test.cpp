// The files the tool takes in, seen from outside: a path the administrator gives may be a pipe or
// a character device, as /dev/stdin and a shell's process substitution are; every command that
// names a file reads it there.
#include "input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "support/faulty_file_system.h"
#include "support/forked_child.h"
#include "support/services.h"
#include "support/temp_tree.h"
#include "support/thrown.h"
#include "tavra/base64.h"
#include "tavra/constants.h"
#include "tavra/platform/crypto.h"
#include "tavra/plist.h"
#include "tavra/secret_envelope.h"
#include "tavra/status_report.h"
#include "tool_fixtures.h"
#include "tool_process.h"

namespace tavra::test {
namespace {

using ctl::InputSource;

TEST(InputFileTest, ANamedPipeIsReadAndAFoundOneRefusedAtOnce) {
  TempTree tree;
  const std::string fifo = tree.path("input.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Found, it is never opened, so no writer is needed for the answer.
  EXPECT_EQ(thrownText<ctl::InputFileError>(
                [&] { ctl::readInputFile(*files(), fifo, InputSource::found); }),
            "cannot read " + fifo + ": not a regular file");
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "fed"; });
  EXPECT_EQ(ctl::readInputFile(*files(), fifo), "fed");
  writer.join();
  EXPECT_EQ(ctl::readInputFile(*files(), "/dev/null"), "");
  const auto endless =
      thrown<ctl::InputFileError>([&] { ctl::readInputFile(*files(), "/dev/zero"); });
  ASSERT_TRUE(endless);
  EXPECT_EQ(endless->reason(), ctl::InputFileError::Reason::tooLarge);
  EXPECT_EQ(std::string(endless->what()), "cannot read /dev/zero: larger than 64 MiB");
}

// A FIFO another user made at a path root is given is refused before it is opened: its maker
// would decide when, or whether, the read ends. (A writer stands by, so that a tool that did open
// it would get the maker's bytes rather than wait for ever.)
TEST(InputFileTest, AnotherUsersFIFOIsRefusedBeforeItIsOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user against root";
  TempTree tree;
  const std::string folder = tree.mkdir("theirs");
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::optional<std::string> prepared =
      runAsNobodyIn(folder, [] { return mkfifo("team.json", 0666) == 0 ? 0 : 10; });
  ASSERT_EQ(prepared, std::nullopt) << *prepared;
  const std::string fifo = folder + "/team.json";
  struct stat info {};
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  ASSERT_EQ(info.st_uid, 65534u);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "theirs"; });

  EXPECT_EQ(thrownText<ctl::InputFileError>([&] { ctl::readInputFile(*files(), fifo); }),
            "cannot read " + fifo + ": it is another user's FIFO");
  // Through a link of root's own as well.
  const std::string link = tree.path("link.json");
  EXPECT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  EXPECT_EQ(thrownText<ctl::InputFileError>([&] { ctl::readInputFile(*files(), link); }),
            "cannot read " + link + ": it is another user's FIFO");

  // Lets the writer go.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  writer.join();
  close(reader);
}

// A file the tool comes to by itself (the signature beside a catalog) in another user's folder
// is never read through a link there or as a second name of a file (one the user may make to any
// file where the system allows it, as macOS does; here root makes it in that user's place):
// either could be root's own file. The user's own file is read.
TEST(InputFileTest, AFoundFileInAnotherUsersFolderIsNoLinkToRootsFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user against root";
  TempTree tree;
  const std::string secret = tree.write("secret", "root's own\n", 0600);
  const std::string folder = tree.mkdir("theirs");
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::optional<std::string> prepared = runAsNobodyIn(folder, [&] {
    if (symlink(secret.c_str(), "linked.json.sig") != 0) return 10;
    const int file = open("own.json.sig", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0 || write(file, "theirs\n", 7) != 7) return 11;
    return close(file) == 0 ? 0 : 12;
  });
  ASSERT_EQ(prepared, std::nullopt) << *prepared;
  const std::string hard = folder + "/hard.json.sig";
  ASSERT_EQ(link(secret.c_str(), hard.c_str()), 0);

  const auto found = [&](const std::string& path) {
    return thrownText<ctl::InputFileError>(
        [&] { ctl::readInputFile(*files(), path, InputSource::found); });
  };
  EXPECT_EQ(found(folder + "/linked.json.sig"),
            "cannot read " + folder +
                "/linked.json.sig: it is a symbolic link in a folder other users can write");
  EXPECT_EQ(found(hard),
            "cannot read " + hard + ": it has 2 links in a folder other users can write");
  EXPECT_EQ(ctl::readInputFile(*files(), folder + "/own.json.sig", InputSource::found), "theirs\n");
  // Named on the command line, the link is followed as the administrator asked.
  EXPECT_EQ(ctl::readInputFile(*files(), folder + "/linked.json.sig"), "root's own\n");
}

// Runs `swap` once, right after the folder `path` has been opened: another user's move made
// between the tool's look at a folder and its read there.
class SwapAfterOpening final : public FileSystemWrapper {
 public:
  SwapAfterOpening(std::string path, std::function<void()> swap)
      : FileSystemWrapper(files()), path_(std::move(path)), swap_(std::move(swap)) {}

  fs::Walk walk(const std::string& path, fs::Links links,
                const fs::MakeOptions* make) const override {
    fs::Walk opened = FileSystemWrapper::walk(path, links, make);
    if (path == path_ && swap_) std::exchange(swap_, nullptr)();
    return opened;
  }

 private:
  std::string path_;
  mutable std::function<void()> swap_;
};

// A found file is read in the very folder that was looked at. Another user's link on the way to
// root's folder, swapped after the look for one into a folder of theirs whose entry links to
// root's secret, must not lead the read there.
TEST(InputFileTest, AFoundFileIsReadInTheFolderLookedAtNotByItsPathAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user against root";
  TempTree tree;
  const std::string secret = tree.write("secret", "root's own\n", 0600);
  tree.mkdir("catalogs");
  tree.write("catalogs/catalog.json.sig", "the signature\n");
  const std::string theirs = tree.mkdir("theirs");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  const std::string catalogs = tree.path("catalogs");
  const std::optional<std::string> prepared = runAsNobodyIn(theirs, [&] {
    if (symlink(catalogs.c_str(), "way") != 0) return 10;
    if (mkdir("decoy", 0755) != 0) return 11;
    if (symlink(secret.c_str(), "decoy/catalog.json.sig") != 0) return 12;
    return symlink("decoy", "way.next") == 0 ? 0 : 13;
  });
  ASSERT_EQ(prepared, std::nullopt) << *prepared;

  const std::string way = theirs + "/way";
  const auto swapped = std::make_shared<const SwapAfterOpening>(way, [&] {
    const std::optional<std::string> moved =
        runAsNobodyIn(theirs, [] { return rename("way.next", "way") == 0 ? 0 : 20; });
    ASSERT_EQ(moved, std::nullopt) << *moved;
  });
  EXPECT_EQ(ctl::readInputFile(*swapped, way + "/catalog.json.sig", InputSource::found),
            "the signature\n");
  // The swap was made: the path now leads into their folder.
  char target[64] = {};
  ASSERT_GT(readlink(way.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "decoy");
}

// A found file whose folder is not there when it is looked for is not read by its path a moment
// later, when another user may have put a link to a folder of theirs there.
TEST(InputFileTest, AFoundFileWhoseFolderIsMissingIsNotLookedForAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user against root";
  TempTree tree;
  const std::string secret = tree.write("secret", "root's own\n", 0600);
  const std::string theirs = tree.mkdir("theirs");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  const std::optional<std::string> prepared = runAsNobodyIn(theirs, [&] {
    if (mkdir("decoy", 0755) != 0) return 10;
    if (symlink(secret.c_str(), "decoy/catalog.json.sig") != 0) return 11;
    return symlink("decoy", "way.next") == 0 ? 0 : 12;
  });
  ASSERT_EQ(prepared, std::nullopt) << *prepared;

  const std::string way = theirs + "/way";
  const auto appearing = std::make_shared<const SwapAfterOpening>(way, [&] {
    const std::optional<std::string> moved =
        runAsNobodyIn(theirs, [] { return rename("way.next", "way") == 0 ? 0 : 20; });
    ASSERT_EQ(moved, std::nullopt) << *moved;
  });
  EXPECT_EQ(thrownText<ctl::InputFileError>([&] {
              ctl::readInputFile(*appearing, way + "/catalog.json.sig", InputSource::found);
            }),
            "cannot read " + way + "/catalog.json.sig: " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  struct stat info {};
  EXPECT_EQ(lstat(way.c_str(), &info), 0);
}

// A link that root or the running user put in a folder of theirs is followed, to wherever it
// leads, and the folder it leads to judged in turn; a link in their folder that leads on into
// another user's is not followed there.
TEST(InputFileTest, AFoundFileLinkInATrustedFolderIsFollowedAndItsTargetJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user against root";
  TempTree tree;
  const std::string secret = tree.write("secret", "root's own\n", 0600);
  tree.mkdir("real");
  tree.write("real/catalog.json.sig", "the signature\n");
  const std::string theirs = tree.mkdir("theirs");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  const std::optional<std::string> prepared = runAsNobodyIn(
      theirs, [&] { return symlink(secret.c_str(), "catalog.json.sig") == 0 ? 0 : 10; });
  ASSERT_EQ(prepared, std::nullopt) << *prepared;
  tree.mkdir("mine");
  ASSERT_EQ(symlink("../real/catalog.json.sig", tree.path("mine/relative.json.sig").c_str()), 0);
  ASSERT_EQ(symlink(tree.path("real/catalog.json.sig").c_str(),
                    tree.path("mine/absolute.json.sig").c_str()),
            0);
  ASSERT_EQ(
      symlink((theirs + "/catalog.json.sig").c_str(), tree.path("mine/onward.json.sig").c_str()),
      0);
  ASSERT_EQ(symlink("loop.json.sig", tree.path("mine/loop.json.sig").c_str()), 0);

  const auto found = [&](const std::string& name) {
    return ctl::readInputFile(*files(), tree.path("mine/" + name), InputSource::found);
  };
  EXPECT_EQ(found("relative.json.sig"), "the signature\n");
  EXPECT_EQ(found("absolute.json.sig"), "the signature\n");
  EXPECT_EQ(thrownText<ctl::InputFileError>([&] { found("onward.json.sig"); }),
            "cannot read " + theirs +
                "/catalog.json.sig: it is a symbolic link in a folder other users can write");
  EXPECT_EQ(thrownText<ctl::InputFileError>([&] { found("loop.json.sig"); }),
            "cannot read " + tree.path("mine/loop.json.sig") + ": " +
                std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

class NamedInputProgramTest : public ::testing::Test {
 protected:
  TempTree tree;
  std::string catalog = tree.write("catalog.json", toolCatalogJSON());
  std::string fragment =
      fragmentJSON("team", 5, R"({"alpha":{"settings":{"model":"m"}},"beta":{"config":{}}})");
  std::string fragmentFile = tree.write("team.json", fragment);
};

TEST_F(NamedInputProgramTest, EveryNamedFileMayBeStandardInput) {
  const OrganisationKey org(tree);
  const std::string keyPEM = readFile(org.keyFile);
  const crypto::P256PrivateKey key = crypto::P256PrivateKey::fromPEM(keyPEM);
  const std::string envelope = SecretEnvelope::encrypt("s3cret", key.publicKey().x963());
  const std::string keyID = SecretEnvelope::keyID(key.publicKey().x963());
  StatusReport report;
  report.timestamp = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  report.catalogVersion = "3.1";
  report.harnesses = {{"alpha", StatusReport::HarnessState::managed, {}, {}, {}, {}}};
  const std::string signingKey = base64::encode(crypto::Ed25519PrivateKey::generate().raw());
  const std::string plistFragment = plist::writeXML(Value::parseJSON(fragment));

  struct Case {
    std::vector<std::string> words;
    std::string input;
    std::string shown;  // a part of the output
  };
  for (const Case& c : std::vector<Case>{
           {{"decrypt", "--key", "/dev/stdin", envelope}, keyPEM, "s3cret\n"},
           {{"key-info", "--cert", "/dev/stdin"},
            readFile(org.certificate),
            "key id:     " + keyID},
           {{"encrypt", "--cert", "/dev/stdin", "s3cret"},
            readFile(org.certificate),
            "TAVRA-ENC:v1:" + keyID + ":"},
           {{"validate", "--catalog", "/dev/stdin", fragmentFile},
            toolCatalogJSON(),
            "\u2713 1 fragment(s) valid against catalog 3.1\n"},
           {{"validate", "--catalog", catalog, "/dev/stdin"},
            plistFragment,
            "\u2713 1 fragment(s) valid against catalog 3.1\n"},
           {{"preview", "--catalog", "/dev/stdin", fragmentFile},
            toolCatalogJSON(),
            "\u2500\u2500 Alpha Code \u00b7 settings"},
           {{"preview", "--catalog", catalog, "--key", "/dev/stdin", fragmentFile},
            keyPEM,
            "\u2500\u2500 Alpha Code \u00b7 settings"},
           {{"simulate", "--catalog", "/dev/stdin", "--out", tree.path("sim"), fragmentFile},
            toolCatalogJSON(),
            "managed: alpha,beta\n"},
           {{"profile", "/dev/stdin", "--name", "team"},
            plistFragment,
            "<string>com.zelkorandin.tavra.policy.team</string>"},
           {{"status", "--line", "--file", "/dev/stdin"},
            report.encode(),
            "ok | catalog 3.1 | managed alpha | last run 0m ago\n"},
           {{"schema", "--catalog", "/dev/stdin"},
            toolCatalogJSON(),
            "Available: alpha: settings, extra; beta: config."},
           {{"discover", "--catalog", "/dev/stdin", "--json"}, toolCatalogJSON(), "[]\n"},
           {{"catalog", "sign", catalog, "--key", "/dev/stdin"},
            signingKey,
            "wrote " + catalog + ".sig\n"},
       }) {
    SCOPED_TRACE(c.words.front());
    const ProcessResult result = runTavractl(c.words, {}, c.input);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output << result.errors;
  }
}

TEST_F(NamedInputProgramTest, AProcessSubstitutionIsReadToo) {
  if (!hasProgram("bash")) GTEST_SKIP() << "bash is not available";
  const ProcessResult result = runProcess(
      {"bash", "-c", "\"$0\" validate --catalog <(cat \"$1\") <(cat \"$2\")", tavractlPath, catalog,
       tree.write("team.plist", plist::writeXML(Value::parseJSON(fragment)))});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "\u2713 1 fragment(s) valid against catalog 3.1\n");
}

}  // namespace
}  // namespace tavra::test
