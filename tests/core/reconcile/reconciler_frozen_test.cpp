// Whole passes that keep harnesses on their last applied files: frozen harnesses, an unreadable
// fragment or catalog, what a pass left, and a harness no longer named.
#include <set>

#include "core/reconcile/reconciler_fixture.h"

namespace tavra::test {
namespace {

// The second pass freezes alpha: its extra output holds an envelope sealed to a freshly generated
// key that the provider lacks. alpha stays on its last applied settings, and beta, which is no
// longer named, is still released.
TEST_F(ReconcilerTest, AHarnessThatCannotBeDecryptedIsFrozenOnItsLastAppliedFiles) {
  installCatalog(catalog());
  std::string sealed = SecretEnvelope::encrypt("s3cret", envelopeKey.publicKey().x963());
  writeFragment(
      "base", 0,
      Value::Object{{"alpha", Value::Object{{"settings", Value::Object{{"token", sealed}}}}},
                    {"beta", Value::Object{{"config", Value::Object{{"v", 1}}}}}});
  ASSERT_EQ(run().health, Health::ok);
  EXPECT_EQ(Value::parseJSON(readFile(alphaSettings)), Value(Value::Object{{"token", "s3cret"}}));
  std::string applied = readFile(alphaSettings);

  // Now alpha's second output carries an envelope for a key this machine lacks, and beta is no
  // longer named.
  std::string foreign =
      SecretEnvelope::encrypt("x", crypto::P256PrivateKey::generate().publicKey().x963());
  writeFragment("base", 0,
                Value::Object{{"alpha", Value::Object{{"settings", Value::Object{{"token", "new"}}},
                                                      {"extra", Value::Object{{"t", foreign}}}}}});
  // Tampers with the applied file so the frozen harness has drift to correct.
  tree.write("out/alpha/settings.json", "{\"tampered\":true}");

  StatusReport report = run();
  const auto& alpha = status(report, "alpha");
  EXPECT_EQ(alpha.state, State::degraded);
  ASSERT_EQ(alpha.errors.size(), 1u);
  // rfind with position 0 is a prefix test: the only error starts with "crypto: ".
  EXPECT_EQ(alpha.errors[0].rfind("crypto: ", 0), 0u) << alpha.errors[0];
  // A frozen harness reports only its last applied files; extra was never applied, so it is absent
  // here and on disk.
  EXPECT_EQ(alpha.outputs, std::vector<std::string>{alphaSettings});
  EXPECT_EQ(report.health, Health::degraded);
  // The failure belongs to the harness, not the pass.
  EXPECT_TRUE(report.errors.empty());
  // The frozen harness's file is written back from its applied copy; the complete plan still
  // releases beta.
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{alphaSettings, Action::driftCorrected},
                                                         {betaConfig, Action::removed}}));
  EXPECT_EQ(readFile(alphaSettings), applied);
  EXPECT_FALSE(exists(alphaExtra));
  EXPECT_FALSE(exists(betaConfig));
}

// A frozen harness's last applied file that another, healthy harness now plans afresh: the fresh
// bytes are written once and stay; the stale copy does not overwrite them in the same pass, nor
// again in every later pass.
TEST_F(ReconcilerTest, FreshBytesWinOverAFrozenHarnessesCopyOfTheSameFile) {
  // heir's single output has the same path as alpha's settings, so a frozen alpha and a healthy
  // heir both claim one file.
  Catalog c = catalog();
  Output heirs = output("settings", alphaSettings, Output::Format::json);
  heirs.mode = "0600";  // as alpha's, so the new bytes are all that changes
  c.harnesses.push_back(harness("heir", {heirs}));
  installCatalog(c);
  writeFragment("base", 0, alphaValue(Value::Object{{"v", "old"}}));
  ASSERT_EQ(run().health, Health::ok);

  std::string foreign =
      SecretEnvelope::encrypt("x", crypto::P256PrivateKey::generate().publicKey().x963());
  writeFragment("base", 0,
                Value::Object{{"alpha", Value::Object{{"settings", Value::Object{{"t", foreign}}}}},
                              {"heir", Value::Object{{"settings", Value::Object{{"v", "new"}}}}}});
  StatusReport report = run();
  EXPECT_EQ(status(report, "alpha").state, State::degraded);
  EXPECT_EQ(status(report, "heir").state, State::managed);
  // One update only: no drift correction from alpha's stale copy comes after it in this pass.
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{alphaSettings, Action::updated}}));
  EXPECT_EQ(Value::parseJSON(readFile(alphaSettings)), Value(Value::Object{{"v", "new"}}));

  // A further pass finds nothing to change, so the frozen copy is not re-asserted over heir's
  // bytes later on.
  report = run();
  EXPECT_TRUE(report.changes.empty()) << report.encode();
  EXPECT_EQ(Value::parseJSON(readFile(alphaSettings)), Value(Value::Object{{"v", "new"}}));
}

// The new fragment changes alpha's value and drops beta, yet one unreadable fragment makes the
// pass keep every last applied file: alpha is rewritten from its copy and beta's file stays.
TEST_F(ReconcilerTest, AnUnreadableFragmentFreezesEveryHarnessAndReleasesNothing) {
  installCatalog(catalog());
  writeFragment("base", 0, bothHarnesses());
  ASSERT_EQ(run().health, Health::ok);
  std::string applied = readFile(alphaSettings);

  writeFragment("base", 0, alphaValue(Value::Object{{"v", 2}}));  // beta no longer named
  tree.write("prefs/com.zelkorandin.tavra.policy.broken.plist", "not a property list");
  tree.write("out/alpha/settings.json", "{}");

  StatusReport report = run();
  // Only the readable fragment is listed; the broken one appears under fragmentErrors by its
  // domain.
  EXPECT_EQ(report.fragments, std::vector<std::string>{"base (priority 0)"});
  ASSERT_EQ(report.fragmentErrors.size(), 1u);
  EXPECT_EQ(report.fragmentErrors.begin()->first, "com.zelkorandin.tavra.policy.broken");
  EXPECT_EQ(report.errors, std::vector<std::string>{
                               "1 fragment(s) unreadable; keeping last applied configuration"});
  // The whole status must match: degraded, sourced from base, and with every list empty, outputs
  // included.
  EXPECT_EQ(status(report, "alpha"),
            (StatusReport::HarnessStatus{"alpha", State::degraded, {"base"}, {}, {}, {}}));
  // Unmanaged in the report, yet its file is not removed.
  EXPECT_EQ(status(report, "beta").state, State::unmanaged);
  EXPECT_EQ(report.health, Health::degraded);
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{alphaSettings, Action::driftCorrected}}));
  EXPECT_EQ(readFile(alphaSettings), applied);
  EXPECT_TRUE(exists(betaConfig));
}

// Outcome.left maps each canonical path the pass kept in line to the file status it left.
// Comparing with the status read now shows the version recorded is the one on disk after the pass,
// even for beta, which needed no rewrite.
TEST_F(ReconcilerTest, APassTellsWhatItLeftAtEveryFileItKeptInLineReassertedOnesIncluded) {
  installCatalog(catalog());
  writeFragment("base", 0, bothHarnesses());
  ASSERT_EQ(run().health, Health::ok);
  tree.write("prefs/com.zelkorandin.tavra.policy.broken.plist", "not a property list");
  tree.write("out/alpha/settings.json", "{}");

  logger->clear();
  // pass is called directly to get the Outcome, so the logger is cleared here as run would do.
  const Reconciler::Outcome outcome = Reconciler(environment(), {}).pass(false);
  // Frozen: the report lists no outputs, but the pass re-asserted (and rewrote) both files.
  EXPECT_TRUE(status(outcome.report, "alpha").outputs.empty());
  ASSERT_EQ(outcome.left.size(), 2u);
  for (const std::string& path : {alphaSettings, betaConfig}) {
    const std::string canonical = PathPolicy::canonical(path);
    ASSERT_TRUE(outcome.left.contains(FileKey(canonical))) << canonical;
    const auto& left = outcome.left.at(FileKey(canonical));
    ASSERT_TRUE(left) << path;
    std::error_code error;
    const auto now = test::files()->status(path, fs::Links::notFinal, error);
    ASSERT_TRUE(now) << path;
    EXPECT_TRUE(now->sameVersion(*left)) << path;
  }
  // The report is the one run() gives and status.json holds.
  EXPECT_EQ(StatusReport::decode(readFile(supportLayout::statusFile(support))), outcome.report);
}

// A file whose re-assertion is refused (a link put in its place) leaves nothing, yet the pass
// tried it, and says so, as it says every file it tried.
TEST_F(ReconcilerTest, APassTellsEveryFileItTriedRefusedOnesIncluded) {
  // A link put in place of alpha's settings makes its re-assertion refused: the path is missing
  // from left but present in attempted, and the link's target keeps its contents.
  installCatalog(catalog());
  writeFragment("base", 0, bothHarnesses());
  ASSERT_EQ(run().health, Health::ok);
  tree.write("prefs/com.zelkorandin.tavra.policy.broken.plist", "not a property list");
  const std::string target = tree.write("elsewhere/target.json", "{}");
  std::filesystem::remove(alphaSettings);
  std::filesystem::create_symlink(target, alphaSettings);

  const Reconciler::Outcome outcome = Reconciler(environment(), {}).pass(false);
  EXPECT_FALSE(outcome.left.contains(FileKey(PathPolicy::canonical(alphaSettings))));
  EXPECT_TRUE(outcome.left.contains(FileKey(PathPolicy::canonical(betaConfig))));
  std::set<std::string> attempted;
  // Canonicalised into a set so the check ignores path spelling and order.
  for (const std::string& path : outcome.attempted) attempted.insert(PathPolicy::canonical(path));
  EXPECT_EQ(attempted, (std::set<std::string>{PathPolicy::canonical(alphaSettings),
                                              PathPolicy::canonical(betaConfig)}));
  EXPECT_EQ(readFile(target), "{}");
}

// Two ways of losing the catalog, each followed by a pass: the pass reports an error with no
// harnesses and no catalog version, still corrects alpha's drift from its applied copy, and keeps
// beta's file.
TEST_F(ReconcilerTest, WithoutAUsableCatalogEveryLastAppliedCopyIsKept) {
  installCatalog(catalog());
  writeFragment("base", 0, bothHarnesses());
  ASSERT_EQ(run().health, Health::ok);
  std::string applied = readFile(alphaSettings);

  struct Case {
    const char* name;
    std::function<void()> breakCatalog;
    std::string errorPrefix;
  };
  std::string catalogFile = support + "/catalog/catalog.json";
  std::vector<Case> cases{
      {"rejected", [&] { tree.write("support/catalog/catalog.json", catalog().encode() + " "); },
       "cached catalog rejected: "},
      {"missing", [&] { std::filesystem::remove(catalogFile); },
       "no verified vendor catalog installed"},
  };
  for (const auto& c : cases) {
    c.breakCatalog();
    // Tamper again in each case so every pass has drift to correct.
    tree.write("out/alpha/settings.json", "{}");
    StatusReport report = run();
    EXPECT_EQ(report.health, Health::error) << c.name;
    EXPECT_EQ(report.catalogVersion, std::nullopt) << c.name;
    EXPECT_TRUE(report.harnesses.empty()) << c.name;
    ASSERT_EQ(report.errors.size(), 1u) << c.name;
    EXPECT_EQ(report.errors[0].rfind(c.errorPrefix, 0), 0u) << report.errors[0];
    EXPECT_EQ(
        actions(report),
        (std::vector<std::pair<std::string, Action>>{{alphaSettings, Action::driftCorrected}}))
        << c.name;
    EXPECT_EQ(readFile(alphaSettings), applied) << c.name;
    EXPECT_TRUE(exists(betaConfig)) << c.name;
    EXPECT_EQ(report.summary(), "error; catalog none; managed: none");
    Value written = Value::parseJSON(readFile(supportLayout::statusFile(support)));
    // The key is left out of status.json, not written as null.
    EXPECT_FALSE(written.asObject()->count("catalogVersion")) << c.name;
  }
}

// beta's file existed before the first pass, so that pass updated it and kept the old bytes as a
// backup; once no fragment names beta, the next pass puts those bytes back.
TEST_F(ReconcilerTest, AHarnessNoLongerNamedGetsItsBackupBack) {
  installCatalog(catalog());
  tree.write("out/beta/config.plist", "original");
  writeFragment("base", 0, bothHarnesses());
  EXPECT_EQ(actions(run()), (std::vector<std::pair<std::string, Action>>{
                                {alphaSettings, Action::created}, {betaConfig, Action::updated}}));

  removeFragment("base");
  // The new fragment gives alpha the same value, so alpha stays managed and needs no change.
  writeFragment("other", 0, alphaValue(Value::Object{{"v", 1}}));
  StatusReport report = run();
  EXPECT_EQ(report.health, Health::ok);
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{betaConfig, Action::restoredBackup}}));
  EXPECT_EQ(readFile(betaConfig), "original");
  EXPECT_EQ(report.summary(), "ok; catalog 1.0; managed: alpha");
}

}  // namespace
}  // namespace tavra::test
