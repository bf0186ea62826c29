// `catalog update`: the download the daemon would make, at once, with its settings (URL, pin,
// extra trusted keys) and its cache; from a file URL and from an HTTPS server on loopback. Runs
// in-process on a cache in a scratch folder whose built-in key stands in for the release key.
#include <gtest/gtest.h>

#include "fake_context.h"
#include "support/catalog_fixtures.h"
#include "support/https_server.h"
#include "support/temp_tree.h"
#include "tavra/constants.h"
#include "tool_fixtures.h"

namespace tavra::test {
namespace {

// The two ways the catalog is served; every parameterized test below runs once for each.
enum class Source { file, https };

// Found by gtest through argument-dependent lookup, so a failure names the parameter as "file" or
// "https" rather than showing raw bytes.
void PrintTo(Source source, std::ostream* out) {
  *out << (source == Source::file ? "file" : "https");
}

class CatalogUpdateCommandTest : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    // The server must exist before `urlOf` is called at the end of SetUp, since in the HTTPS case
    // `urlOf` dereferences it.
    if (GetParam() == Source::https) {
      if (!HTTPSServer::available()) GTEST_SKIP() << "python3 and openssl are needed";
      server = std::make_unique<HTTPSServer>(tree, served);
      // The cache downloads through the server's client, with a twenty-second limit.
      cache.transport = {server->client(), std::chrono::seconds(20)};
    }
    // The command passes in whichever trusted keys it built; the cache store is made from exactly
    // those, so tests can check the key list.
    fake.context.catalogCache = [this](const std::vector<std::string>& keys) {
      return cache.store(keys);
    };
    // The lambda returns a copy of the field at the moment of the call, so a test may change
    // `settings` after SetUp and before `update`.
    fake.context.settings = [this] { return settings; };
    settings.catalogURL = urlOf("catalog.json");
  }

  URL urlOf(const std::string& name) {
    return *URL::parse(GetParam() == Source::https ? server->url("/files/" + name)
                                                   : "file://" + served + "/" + name);
  }
  // Serves a catalog of `version` signed by `key`.
  void publish(const std::string& version, const CatalogSigningKey& key) {
    // The catalog and its detached signature sit side by side; a later publish overwrites both.
    const std::string catalog = toolCatalogJSON(version);
    tree.write("served/catalog.json", catalog);
    tree.write("served/catalog.json.sig", key.signatureFile(catalog));
  }
  ToolResult update() { return fake.run({"catalog", "update"}); }
  std::string cachedVersion() {
    // Reads back through a store trusting only the embedded keys, as `install` would, and takes
    // the cached value without checking that one exists.
    return cache.store(Constants::embeddedCatalogKeys()).cached().value().catalogVersion;
  }

  // Members are built in declaration order: `served` and `cache` below need `tree` and `builtIn`
  // to exist already.
  TempTree tree;
  FakeContext fake;
  CatalogSigningKey builtIn;
  std::string served = tree.mkdir("served");
  // The cache lives under the scratch tree and trusts `builtIn`'s public key as its built-in key.
  FakeCatalogCache cache{tree.path("Tavra/catalog"), builtIn.publicBase64()};
  TavraSettings settings;
  std::unique_ptr<HTTPSServer> server;
};

// Publishing the same version a second time is not needed for "unchanged": the second update finds
// the cached 3.1 equal to what is served, and only the later publish of 3.2 makes a third update
// install again.
TEST_P(CatalogUpdateCommandTest, InstallsANewerCatalogAndThenFindsItCurrent) {
  publish("3.1", builtIn);
  ToolResult result = update();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "updated(\"3.1\")\n");
  EXPECT_EQ(cachedVersion(), "3.1");
  result = update();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "unchanged(\"3.1\")\n");
  publish("3.2", builtIn);
  EXPECT_EQ(update().output, "updated(\"3.2\")\n");
}

// The cache keeps 3.1 after the refused download, so `cachedVersion` still reads 3.1; `install`
// from the served file then puts 3.0 in, which is what the last check sees.
TEST_P(CatalogUpdateCommandTest, AnOlderCatalogIsARollbackAndLeavesTheCacheAlone) {
  publish("3.1", builtIn);
  ASSERT_EQ(update().status, 0);
  publish("3.0", builtIn);
  const ToolResult result = update();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "Error: catalog: refusing rollback from 3.1 to 3.0\n");
  EXPECT_EQ(cachedVersion(), "3.1");
  // What `install` would put in by hand, `update` refuses to download.
  ASSERT_EQ(fake.run({"catalog", "install", served + "/catalog.json"}).status, 0);
  EXPECT_EQ(cachedVersion(), "3.0");
}

// The mirror key appears only in the settings, so the update can succeed only through the settings
// keys. "not a key" stays in the list passed to the cache, in its place after the mirror key.
TEST_P(CatalogUpdateCommandTest, TrustsTheBuiltInKeysFollowedByTheSettingsKeys) {
  const CatalogSigningKey mirror;
  settings.catalogTrustedKeys = {mirror.publicBase64(), "not a key"};
  publish("4.0", mirror);
  const ToolResult result = update();
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "updated(\"4.0\")\n");
  std::vector<std::string> expected = Constants::embeddedCatalogKeys();
  expected.insert(expected.end(), {mirror.publicBase64(), "not a key"});
  // `front()` is the first key list the cache was asked for, the one from `update`; `install`
  // below may add another.
  EXPECT_EQ(cache.requests.front(), expected);
  // A catalog only the settings trust is not one `install` takes.
  const ToolResult installed = fake.run({"catalog", "install", served + "/catalog.json"});
  EXPECT_EQ(installed.status, 1);
  EXPECT_EQ(installed.errors,
            "Error: signature: catalog signature does not match any trusted key\n");
}

// Nothing is cached before the pinned version is offered, so the later "2.0" install is not
// measured against an earlier 3.1.
TEST_P(CatalogUpdateCommandTest, APinnedVersionThatIsNotOfferedIsRefused) {
  settings.catalogPinnedVersion = "2.0";
  publish("3.1", builtIn);
  const ToolResult result = update();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "Error: catalog: pinned version 2.0 not available at " +
                               settings.catalogURL.text() + " (found 3.1)\n");
  // The refused update does not even create the cache directory.
  EXPECT_FALSE(exists(cache.directory));
  publish("2.0", builtIn);
  EXPECT_EQ(update().output, "updated(\"2.0\")\n");
}

TEST_P(CatalogUpdateCommandTest, QuotesAndBackslashesInTheVersionAreEscaped) {
  publish(R"(4.\"beta\"\\x)", builtIn);
  const ToolResult result = update();
  EXPECT_EQ(result.status, 0) << result.errors;
  // Two adjacent raw literals are joined, so only the final line feed is an escape sequence.
  EXPECT_EQ(result.output, R"(updated("4.\"beta\"\\x"))"
                           "\n");
}

TEST_P(CatalogUpdateCommandTest, AFailedDownloadLeavesTheCacheAlone) {
  settings.catalogURL = urlOf("missing/catalog.json");
  const ToolResult result = update();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  // Only the HTTPS case has a status code to report; for a file URL just the start of the message
  // is compared.
  if (GetParam() == Source::https) {
    EXPECT_EQ(result.errors,
              "Error: catalog: download of " + settings.catalogURL.text() + " failed (404)\n");
  } else {
    EXPECT_TRUE(result.errors.starts_with("Error: cannot read ")) << result.errors;
  }
  EXPECT_FALSE(exists(cache.directory));
}

// The lambda names each instance, so a test reads as
// CatalogSources/CatalogUpdateCommandTest.NothingFound/HTTPS or the same ending in /FileURL.
INSTANTIATE_TEST_SUITE_P(CatalogSources, CatalogUpdateCommandTest,
                         ::testing::Values(Source::file, Source::https),
                         [](const ::testing::TestParamInfo<Source>& source) {
                           return std::string(source.param == Source::file ? "FileURL" : "HTTPS");
                         });

// The URL is refused by its scheme, so the message does not depend on anything listening at that
// address.
TEST(CatalogUpdateURLTest, AnURLThatIsNeitherHTTPSNorAFileIsRefused) {
  FakeContext fake;
  TempTree tree;
  FakeCatalogCache cache{tree.path("cache"), CatalogSigningKey().publicBase64()};
  // `cache` and `settings` are captured by reference; both are locals that outlive the `fake.run`
  // call.
  fake.context.catalogCache = [&cache](const std::vector<std::string>& keys) {
    return cache.store(keys);
  };
  TavraSettings settings;
  settings.catalogURL = *URL::parse("http://127.0.0.1:9/catalog.json");
  fake.context.settings = [&settings] { return settings; };
  const ToolResult result = fake.run({"catalog", "update"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "Error: catalog: catalog URL must be https\n");
}

}  // namespace
}  // namespace tavra::test
