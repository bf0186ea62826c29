// The built tavractl loads no HTTP library at start: libcurl and what it brings are in the HTTP
// module, which only a download loads, and only the module built with the program, from where no
// other user could have put it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/forked_child.h"
#include "support/temp_tree.h"
#include "tavra/constants.h"
#include "tool_process.h"

namespace tavra::test {
namespace {

// What the dynamic loader would map for the program (ldd's way: it lists them and stops).
TEST(TavractlHTTPModuleTest, TheProgramDoesNotLinkLibcurl) {
  const ProcessResult result = runProcess({"env", "LD_TRACE_LOADED_OBJECTS=1", tavractlPath});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("libc.so"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("libcurl"), std::string::npos) << result.output;
}

// A copy of the program in bin/ of a scratch tree, where it looks for its module beside itself
// and then in lib/tavra/.
class ProgramCopy {
 public:
  ProgramCopy() {
    std::filesystem::copy_file(tavractlPath, program_);
    chmod(program_.c_str(), 0755);
  }
  const TempTree& tree() const { return tree_; }
  // `catalog update`, which downloads from the built-in https URL; the module is refused before
  // anything is sent.
  ProcessResult update() const {
    return runProcess({"env", "LC_ALL=en_US.UTF-8", "TZ=UTC", program_, "catalog", "update"});
  }

 private:
  TempTree tree_;
  std::string program_ = tree_.mkdir("bin") + "/tavractl";
};

bool updateDownloadsOverHTTPS() {
  return Constants::defaultCatalogURL().starts_with("https://") &&
         !exists("/Library/Managed Preferences");
}

// `catalog update` with another library swapped in beside the program: it fails with the reason,
// and none of that library runs.
TEST(TavractlHTTPModuleTest, CatalogUpdateRefusesAnotherLibraryInPlaceOfTheModule) {
  if (!updateDownloadsOverHTTPS()) GTEST_SKIP() << "the catalog URL here is not the https one";
  const ProgramCopy copy;
  const std::string module =
      copy.tree().write("bin/tavra-http.so", readFile(TAVRA_TEST_STALE_HTTP_MODULE), 0755);
  const std::string mark = copy.tree().path("marked");
  const ProcessResult result = runProcess({"env", "TAVRA_TEST_MODULE_MARKER=" + mark,
                                           copy.tree().path("bin/tavractl"), "catalog", "update"});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.errors.find("not loading the HTTP module " + module +
                               ": it is not the module this program was built with"),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(exists(mark));
}

// The module this build made, in a lib/tavra folder that uid 65534 made and filled: that user
// could swap it between two runs, or during one, so it is refused.
TEST(TavractlHTTPModuleTest, CatalogUpdateRefusesTheModuleInAnotherUsersFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: files prepared by uid 65534";
  if (!updateDownloadsOverHTTPS()) GTEST_SKIP() << "the catalog URL here is not the https one";
  const ProgramCopy copy;
  const std::string lib = copy.tree().mkdir("lib");
  ASSERT_EQ(chown(lib.c_str(), nobody, nobody), 0);
  const std::string module = readFile(TAVRA_HTTP_MODULE);
  const auto failed = runAsNobodyIn(lib, [&] {
    if (mkdir("tavra", 0755) != 0) return 1;
    const int fd = open("tavra/tavra-http.so", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0755);
    if (fd < 0) return 2;
    const bool written = write(fd, module.data(), module.size()) == ssize_t(module.size());
    close(fd);
    return written ? 0 : 3;
  });
  ASSERT_FALSE(failed) << *failed;
  const ProcessResult result = copy.update();
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.errors.find("not loading the HTTP module " + lib +
                               "/tavra/tavra-http.so: other users may change the folder " + lib +
                               " (owner 65534, mode 0755)"),
            std::string::npos)
      << result.errors;
}

}  // namespace
}  // namespace tavra::test
