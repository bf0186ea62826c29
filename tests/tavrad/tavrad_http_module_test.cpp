// The real tavrad and its HTTP module: the program links no libcurl, finds the module beside
// itself when a refresh downloads over https, and without the module, or with anything but this
// build's module where another user could have put it, reports that refresh's failure clearly
// and goes on with its passes. Runs in a private root (see private_root_daemon.h)
// whose network namespace has no interface up, so nothing leaves the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "support/child_process.h"
#include "support/temp_tree.h"
#include "tavra/platform/digest.h"
#include "tavra/plist.h"
#include "tavra/value.h"
#include "tavrad/support/private_root_daemon.h"

namespace tavra::test {
namespace {

using Line = PrivateRootDaemon::Line;

TEST(TavradHTTPModuleTest, TheProgramDoesNotLinkLibcurl) {
  const ProcessResult result = runProcess({"env", "LD_TRACE_LOADED_OBJECTS=1", TAVRAD_BINARY});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("libc.so"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("libcurl"), std::string::npos) << result.output;
}

// The text of the daemon's first refresh failure, from an https URL no server answers. The daemon
// must go on after it: its pass is summed up, a SIGHUP makes it try again (and fail the same way)
// and SIGTERM ends it with status 0. `whileRunning` is called before it is stopped.
std::string firstRefreshFailure(PrivateRootDaemon& daemon,
                                const std::function<void()>& whileRunning = {}) {
  daemon.write("/Library/Managed Preferences/com.zelkorandin.tavra.plist",
               plist::writeXML(Value(Value::Object{
                   {"CatalogURL", "https://127.0.0.1:1/catalog.json"},
               })));
  daemon.start();
  // The refresh runs beside the pass, which goes on whatever becomes of it: the two lines come
  // in either order.
  std::string failure;
  bool summary = false;
  const auto isFailure = [](const Line& line) {
    return line.category == "daemon" && line.text.starts_with("catalog update failed: ");
  };
  const auto isSummary = [](const Line& line) {
    return line.category == "daemon" && line.text.starts_with("error; catalog none;");
  };
  for (int i = 0; i < 2; ++i) {
    const auto line = daemon.waitFor([&](const Line& l) { return isFailure(l) || isSummary(l); });
    if (!line) break;
    if (isFailure(*line)) failure = line->text;
    summary = summary || isSummary(*line);
  }
  EXPECT_TRUE(summary);
  daemon.signal(SIGHUP);
  EXPECT_TRUE(daemon.waitFor("daemon", "SIGHUP: re-applying"));
  // A refused module reads the same every time; libcurl's own text may name how long it took.
  const auto again = daemon.waitFor(isFailure);
  EXPECT_TRUE(again);
  if (again && failure.find("HTTP module") != std::string::npos) {
    EXPECT_EQ(again->text, failure);
  }
  if (whileRunning) whileRunning();
  daemon.signal(SIGTERM);
  const int status = daemon.waitForExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return failure;
}

TEST(TavradHTTPModuleTest, ARefreshLoadsTheModuleFromBesideTheProgram) {
  PrivateRootDaemon daemon;
  if (daemon.unavailable()) GTEST_SKIP() << "no private root here: " << *daemon.unavailable();
  const std::string failure = firstRefreshFailure(daemon);
  // libcurl itself could not connect: the module was loaded.
  EXPECT_TRUE(failure.starts_with("catalog update failed: ")) << failure;
  EXPECT_EQ(failure.find("HTTP module"), std::string::npos) << failure;
  EXPECT_NE(failure.find("127.0.0.1"), std::string::npos) << failure;
}

TEST(TavradHTTPModuleTest, WithoutTheModuleARefreshFailsClearlyAndNothingElseBreaks) {
  PrivateRootDaemon daemon(/*asNobody=*/false, {.file = ""});
  if (daemon.unavailable()) GTEST_SKIP() << "no private root here: " << *daemon.unavailable();
  // The second place lies below /lib, a link to usr/lib on most systems now: nothing is
  // followed to look there.
  struct stat lib {};
  const bool libIsALink = lstat("/lib", &lib) == 0 && S_ISLNK(lib.st_mode);
  EXPECT_EQ(firstRefreshFailure(daemon),
            libIsALink ? "catalog update failed: not loading the HTTP module "
                         "/lib/tavra/tavra-http.so: /lib is a symbolic link"
                       : "catalog update failed: the HTTP module tavra-http.so is missing: looked "
                         "for /tavrad-test/tavra-http.so and /lib/tavra/tavra-http.so");
}

// Sets an environment variable for the processes started while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

// Whatever lies beside the daemon in place of its module, another library swapped in, the module
// cut short (an upgrade stopped half-way, a full disk), a module of another build, is refused
// before any of it runs; the refresh fails with that reason and the daemon goes on.
TEST(TavradHTTPModuleTest, AnyOtherFileInPlaceOfTheModuleIsRefusedAndTheDaemonGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "no private root here: the private root needs root";
  const TempTree tree;
  const std::string module = readFile(TAVRA_HTTP_MODULE);
  const std::string expected = digest::sha256Hex(module);
  const std::string cutShort = tree.write("cut-short.so", module.substr(0, 16384), 0755);
  for (const std::string& file : {std::string(TAVRA_TEST_PLAIN_MODULE), cutShort,
                                  std::string(TAVRA_TEST_STALE_HTTP_MODULE)}) {
    SCOPED_TRACE(file);
    // The foreign module's initialiser would leave its mark here, in the daemon's root.
    const ScopedVariable marker("TAVRA_TEST_MODULE_MARKER", "/foreign-module-ran");
    PrivateRootDaemon daemon(/*asNobody=*/false, {.file = file});
    if (daemon.unavailable()) GTEST_SKIP() << "no private root here: " << *daemon.unavailable();
    bool marked = true;
    EXPECT_EQ(
        firstRefreshFailure(daemon, [&] { marked = exists(daemon.path("/foreign-module-ran")); }),
        "catalog update failed: not loading the HTTP module /tavrad-test/tavra-http.so: it "
        "is not the module this program was built with (SHA-256 " +
            digest::sha256Hex(readFile(file)) + ", expected " + expected + ")");
    EXPECT_FALSE(marked);
  }
}

// The very module this build made, in a folder another user (uid 65534) owns: that user could
// swap it at any moment, so it is not loaded.
TEST(TavradHTTPModuleTest, TheModuleInAnotherUsersFolderIsRefusedAndTheDaemonGoesOn) {
  PrivateRootDaemon daemon(/*asNobody=*/false, {.folderOwner = 65534});
  if (daemon.unavailable()) GTEST_SKIP() << "no private root here: " << *daemon.unavailable();
  EXPECT_EQ(firstRefreshFailure(daemon),
            "catalog update failed: not loading the HTTP module /tavrad-test/tavra-http.so: other "
            "users may change the folder /tavrad-test (owner 65534, mode 0755)");
}

}  // namespace
}  // namespace tavra::test
