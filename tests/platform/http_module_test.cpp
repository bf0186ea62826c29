// ModuleClient: where it looks for the HTTP module, when it loads it, and the clear errors when
// the module cannot serve. No test here needs a server: a request to port 1 of 127.0.0.1 fails in
// libcurl itself, which is all it takes to tell a loaded module from one that is not.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "http_module.h"
#include "http_module_file.h"
#include "support/forked_child.h"
#include "support/https_server.h"
#include "support/temp_tree.h"
#include "tavra/platform/digest.h"
#include "tavra/platform/http.h"

namespace tavra::http {
namespace {

Request unreachable() {
  Request request;
  request.url = "https://127.0.0.1:1/catalog.json";
  request.timeout = std::chrono::seconds(20);
  return request;
}

// The error text of a request through a client of the module at `path`.
std::string failureWith(const std::string& path) {
  return test::transportErrorText([&] { ModuleClient({.modulePath = path}).get(unreachable()); });
}

bool mapped(const std::string& what) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(what) != std::string::npos;
}

TEST(ModuleClientTest, LooksBesideTheProgramThenInTheSiblingLibFolder) {
  EXPECT_EQ(ModuleClient::modulePlaces("/opt/tavra/bin/tavrad"),
            (std::vector<std::string>{"/opt/tavra/bin/tavra-http.so",
                                      "/opt/tavra/lib/tavra/tavra-http.so"}));
  EXPECT_EQ(ModuleClient::modulePlaces("/tavrad"),
            (std::vector<std::string>{"/tavra-http.so", "/lib/tavra/tavra-http.so"}));
}

// A fresh process maps neither the module nor libcurl until its first request, and then both.
TEST(ModuleClientTest, LoadsTheModuleAndLibcurlOnTheFirstRequestOnly) {
  if (mapped("tavra-http.so")) GTEST_SKIP() << "an earlier test of this process loaded the module";
  test::ForkedChild child([](int) {
    if (mapped("libcurl") || mapped("tavra-http.so")) return 1;
    const ModuleClient client({.modulePath = test::httpModulePath});
    if (mapped("libcurl") || mapped("tavra-http.so")) return 2;
    try {
      client.get(unreachable());
      return 3;
    } catch (const TransportError&) {
    }
    return mapped("libcurl") && mapped("tavra-http.so") ? 0 : 4;
  });
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ModuleClientTest, TheFirstRequestsOfSeveralThreadsShareOneLoad) {
  const ModuleClient client({.modulePath = test::httpModulePath});
  std::vector<std::string> errors(8);
  {
    std::vector<std::jthread> threads;
    for (std::string& error : errors) {
      threads.emplace_back([&client, &error] {
        error = test::transportErrorText([&] { client.get(unreachable()); });
      });
    }
  }
  for (const std::string& error : errors) {
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("HTTP module"), std::string::npos) << error;
  }
}

TEST(ModuleClientTest, AMissingModuleIsAClearTransportError) {
  const test::TempTree tree;
  const std::string path = tree.path("lib/tavra-http.so");
  EXPECT_EQ(failureWith(path), "the HTTP module tavra-http.so is missing: looked for " + path);
}

std::string hashRefusal(const std::string& path) {
  return "not loading the HTTP module " + path +
         ": it is not the module this program was built with (SHA-256 " +
         digest::sha256Hex(test::readFile(path)) + ", expected " + builtModuleSha256 + ")";
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Only the very module this build made is loaded: anything else, a library of another build, a
// library that is no module, the module cut short or with one byte changed, is refused by its
// digest before any of it is mapped.
TEST(ModuleClientTest, AnythingButThisBuildsModuleIsRefused) {
  const test::TempTree tree;
  const std::string module = test::readFile(test::httpModulePath);
  const std::string text = tree.write("text.so", "no shared library\n");
  const std::string empty = tree.write("empty.so", "");
  const std::string cutShort = tree.write("cut-short.so", module.substr(0, 16384), 0755);
  std::string changed = module;
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
  const std::string oneByte = tree.write("one-byte.so", changed, 0755);
  for (const std::string& path :
       {text, empty, cutShort, oneByte, std::string(TAVRA_TEST_PLAIN_MODULE),
        std::string(TAVRA_TEST_STALE_HTTP_MODULE)}) {
    EXPECT_EQ(failureWith(path), hashRefusal(path));
  }
  // The same bytes elsewhere are the same module.
  const std::string copy = tree.write("copy.so", module, 0755);
  EXPECT_EQ(failureWith(copy).find("HTTP module"), std::string::npos);
}

// A module of another build runs none of its code, not even its initialisers. The same library
// opened directly does leave its mark, so the mark's absence means something.
TEST(ModuleClientTest, ARefusedModulesInitialisersNeverRun) {
  const test::TempTree tree;
  const std::string refusedMark = tree.path("marked-by-refused");
  const std::string openedMark = tree.path("marked-when-opened");
  test::ForkedChild child([&](int report) {
    setenv("TAVRA_TEST_MODULE_MARKER", refusedMark.c_str(), 1);
    const std::string error = test::transportErrorText(
        [&] { ModuleClient({.modulePath = TAVRA_TEST_STALE_HTTP_MODULE}).get(unreachable()); });
    test::writeReport(report, error + "\n");
    setenv("TAVRA_TEST_MODULE_MARKER", openedMark.c_str(), 1);
    return dlopen(TAVRA_TEST_STALE_HTTP_MODULE, RTLD_NOW | RTLD_LOCAL) != nullptr ? 0 : 1;
  });
  const auto report = child.readToEnd(std::chrono::seconds(60));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(report, hashRefusal(TAVRA_TEST_STALE_HTTP_MODULE) + "\n");
  EXPECT_FALSE(test::exists(refusedMark));
  EXPECT_TRUE(test::exists(openedMark));
}

TEST(ModuleClientTest, WhatIsNoModuleFileIsRefusedUnread) {
  const test::TempTree tree;
  const std::string folder = tree.mkdir("folder.so");
  const std::string fifo = tree.path("fifo.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Larger than any module could be; sparse, so it costs nothing.
  const std::string huge = tree.write("huge.so", "", 0755);
  ASSERT_EQ(truncate(huge.c_str(), maxModuleBytes + 1), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {folder, "cannot load the HTTP module " + folder + ": not a file"},
           {fifo, "cannot load the HTTP module " + fifo + ": not a file"},
           {huge, "not loading the HTTP module " + huge + ": it is larger than 67108864 bytes"},
           {"tavra-http.so", "not loading the HTTP module tavra-http.so: its path is not absolute"},
           {folder + "/../tavra-http.so", "not loading the HTTP module " + folder +
                                              "/../tavra-http.so: its path goes up a folder (..)"},
       }) {
    EXPECT_EQ(failureWith(c.path), c.message);
  }
}

// Code loaded into a root daemon must be no easier to change than the daemon itself.
TEST(ModuleClientTest, AModuleOthersMayChangeIsNotLoaded) {
  const test::TempTree tree;
  const std::string copy = tree.path("tavra-http.so");
  std::filesystem::copy_file(test::httpModulePath, copy);
  for (const mode_t mode : {0646, 0664, 0777, 0620}) {
    ASSERT_EQ(chmod(copy.c_str(), mode), 0);
    EXPECT_EQ(failureWith(copy), "not loading the HTTP module " + copy +
                                     ": other users may change it (owner " +
                                     std::to_string(geteuid()) + ", mode " + octal(mode) + ")");
  }
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  EXPECT_EQ(failureWith(copy).find("HTTP module"), std::string::npos);
}

// Every folder on the way is judged: one that others may write in is refused, unless it is sticky
// (as /tmp is) and what lies in it is the running user's.
TEST(ModuleClientTest, EveryFolderOnTheWayMustBeClosedToOthers) {
  const test::TempTree tree;
  const std::string path =
      tree.write("open/lib/tavra/tavra-http.so", test::readFile(test::httpModulePath), 0755);
  const std::string open = tree.path("open");
  for (const mode_t mode : {0775, 0757, 0777, 02775}) {
    ASSERT_EQ(chmod(open.c_str(), mode), 0);
    EXPECT_EQ(failureWith(path), "not loading the HTTP module " + path +
                                     ": other users may change the folder " + open + " (owner " +
                                     std::to_string(geteuid()) + ", mode " + octal(mode) + ")");
  }
  ASSERT_EQ(chmod(open.c_str(), 01777), 0);
  EXPECT_EQ(failureWith(path).find("HTTP module"), std::string::npos);
  // Spelled with empty and "." components it is the same path.
  EXPECT_EQ(failureWith(tree.path("open//./lib/tavra/tavra-http.so")).find("HTTP module"),
            std::string::npos);
}

// Nothing is followed: neither a link in place of the module nor a link on the way, wherever it
// points.
TEST(ModuleClientTest, NoLinkIsFollowed) {
  const test::TempTree tree;
  const std::string real =
      tree.write("real/tavra-http.so", test::readFile(test::httpModulePath), 0755);
  const std::string link = tree.path("tavra-http.so");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(failureWith(link), "not loading the HTTP module " + link + ": it is a symbolic link");
  const std::string folderLink = tree.path("via");
  ASSERT_EQ(symlink(tree.path("real").c_str(), folderLink.c_str()), 0);
  EXPECT_EQ(failureWith(folderLink + "/tavra-http.so"),
            "not loading the HTTP module " + folderLink + "/tavra-http.so: " + folderLink +
                " is a symbolic link");
  EXPECT_EQ(failureWith(real).find("HTTP module"), std::string::npos);
}

// Once loaded, the module is the process's own copy: the file cut short on disk afterwards (an
// upgrade stopped half-way) does not reach it.
TEST(ModuleClientTest, ALoadedModuleDoesNotDependOnItsFileAnyMore) {
  const test::TempTree tree;
  const std::string path = tree.write("tavra-http.so", test::readFile(test::httpModulePath), 0755);
  test::ForkedChild child([&](int report) {
    const ModuleClient client({.modulePath = path});
    const std::string first = test::transportErrorText([&] { client.get(unreachable()); });
    if (truncate(path.c_str(), 4096) != 0) return 2;
    const std::string second = test::transportErrorText([&] { client.get(unreachable()); });
    test::writeReport(report, first + "\n" + second + "\n");
    return 0;
  });
  const auto report = child.readToEnd(std::chrono::seconds(60));
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->find("HTTP module"), std::string::npos) << *report;
  EXPECT_NE(report->find("127.0.0.1"), std::string::npos) << *report;
}

// The ways another user could get its code into a process of root, with the files prepared by
// that user (uid 65534): the very module this build made is still refused wherever that user
// could swap it, because of whose the folders on the way are.
TEST(ModuleClientTest, NoModuleIsLoadedFromWhereAnotherUserCouldSwapIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: files owned by uid 65534";
  const test::TempTree tree;
  const std::string module = test::readFile(test::httpModulePath);
  const auto ownedByNobody = [&](const std::string& relative) {
    const std::string folder = tree.mkdir(relative);
    EXPECT_EQ(chown(folder.c_str(), test::nobody, test::nobody), 0);
    return folder;
  };
  const auto nobodyWrites = [&](const std::string& folder, const std::string& relative) {
    const auto failed = test::runAsNobodyIn(folder, [&] {
      for (std::size_t slash = relative.find('/'); slash != std::string::npos;
           slash = relative.find('/', slash + 1)) {
        mkdir(relative.substr(0, slash).c_str(), 0755);
      }
      const int fd = open(relative.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0755);
      if (fd < 0) return 1;
      const bool written = write(fd, module.data(), module.size()) == ssize_t(module.size());
      close(fd);
      return written ? 0 : 2;
    });
    EXPECT_FALSE(failed) << *failed;
    return folder + "/" + relative;
  };
  const std::string owner = " (owner 65534, mode 0755)";

  // The user's own folder, with its own copy of the module.
  const std::string own = ownedByNobody("own");
  const std::string ownCopy = nobodyWrites(own, "lib/tavra/tavra-http.so");
  // A folder of the user's on the way to root's folders and root's module.
  const std::string above = ownedByNobody("above");
  const std::string rootsBelow = tree.write("above/lib/tavra/tavra-http.so", module, 0755);
  // Root's link to root's module, lying in the user's folder.
  const std::string links = ownedByNobody("links");
  const std::string rootsModule = tree.write("root/tavra-http.so", module, 0755);
  const std::string link = links + "/tavra-http.so";
  ASSERT_EQ(symlink(rootsModule.c_str(), link.c_str()), 0);
  // The user's file in root's folder (handed over to it).
  const std::string handedOver = tree.write("handed/tavra-http.so", module, 0755);
  ASSERT_EQ(chown(handedOver.c_str(), test::nobody, test::nobody), 0);
  // The user's folder in a sticky folder open to all, as /tmp is, with root's module in it.
  const std::string shared = tree.mkdir("shared");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string inShared = nobodyWrites(shared, "users/tavra-http.so");
  ASSERT_EQ(chown(inShared.c_str(), 0, 0), 0);

  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {ownCopy, "other users may change the folder " + own + owner},
           {rootsBelow, "other users may change the folder " + above + owner},
           {link, "other users may change the folder " + links + owner},
           {handedOver, "other users may change it (owner 65534, mode 0755)"},
           {inShared, "other users may change the folder " + shared + "/users" + owner},
       }) {
    EXPECT_EQ(failureWith(c.path), "not loading the HTTP module " + c.path + ": " + c.message);
  }
  EXPECT_EQ(failureWith(rootsModule).find("HTTP module"), std::string::npos);
}

// A failed load is not remembered: once the module is in place, the same client uses it.
TEST(ModuleClientTest, AFailedLoadIsTriedAgainOnTheNextRequest) {
  const test::TempTree tree;
  const std::string path = tree.path("tavra-http.so");
  const ModuleClient client({.modulePath = path});
  EXPECT_EQ(test::transportErrorText([&] { client.get(unreachable()); }),
            "the HTTP module tavra-http.so is missing: looked for " + path);
  std::filesystem::copy_file(test::httpModulePath, path);
  const std::string error = test::transportErrorText([&] { client.get(unreachable()); });
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("HTTP module"), std::string::npos) << error;
}

}  // namespace
}  // namespace tavra::http
