// Whole passes: what they write, report, log and flush.
#include "core/reconcile/reconciler_fixture.h"

namespace tavra::test {
namespace {

// The two fragments overlap on alpha's settings: base at priority 10 gives model "a", team at -5
// gives model "b" and theme "dark". Gamma and the fourth harness are named by no fragment, so they
// report unmanaged. The second pass must find every file in place. Neither pass flushes, because
// no fragment names delta, whose outputs cause a flush in a later test.
TEST_F(ReconcilerTest, FirstPassWritesManagedFilesAndTheNextChangesNothing) {
  installCatalog(catalog());
  writeFragment("base", 10,
                Value::Object{{"alpha", Value::Object{{"settings", Value::Object{{"model", "a"}}},
                                                      {"extra", Value::Object{{"x", 1}}}}},
                              {"beta", Value::Object{{"config", Value::Object{{"on", true}}}}}});
  writeFragment("team", -5, alphaValue(Value::Object{{"model", "b"}, {"theme", "dark"}}));

  StatusReport report = run();
  EXPECT_EQ(report.health, Health::ok);
  EXPECT_EQ(report.catalogVersion, "1.0");
  EXPECT_FALSE(report.dryRun);
  EXPECT_EQ(report.tavraVersion, "0.2.1");
  EXPECT_EQ(report.fragments,
            (std::vector<std::string>{"base (priority 10)", "team (priority -5)"}));
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(report.inventory, std::nullopt);
  ASSERT_EQ(report.harnesses.size(), 4u);
  StatusReport::HarnessStatus alpha{
      "alpha", State::managed, {"base", "team"}, {alphaSettings, alphaExtra}, {}, {}};
  EXPECT_EQ(report.harnesses[0], alpha);
  EXPECT_EQ(report.harnesses[1].state, State::managed);
  EXPECT_EQ(report.harnesses[2],
            (StatusReport::HarnessStatus{"gamma", State::unmanaged, {}, {}, {}, {}}));
  EXPECT_EQ(report.harnesses[3].state, State::unmanaged);
  // Each change is a (path, action) pair. All three outputs are new, so each is created; alpha's
  // extra output comes from base alone.
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{alphaSettings, Action::created},
                                                         {alphaExtra, Action::created},
                                                         {betaConfig, Action::created}}));
  // The summary is the health, the catalog version and the managed harness ids joined by commas.
  // The finish log line carries the same text.
  EXPECT_EQ(report.summary(), "ok; catalog 1.0; managed: alpha,beta");

  // The highest priority wins; the files are the rendered bytes with the output's mode.
  EXPECT_EQ(Value::parseJSON(readFile(alphaSettings)),
            Value(Value::Object{{"model", "a"}, {"theme", "dark"}}));
  struct stat info {};
  ASSERT_EQ(stat(alphaSettings.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Value::parsePlist(readFile(betaConfig)), Value(Value::Object{{"on", true}}));

  // status.json holds the returned report.
  EXPECT_EQ(StatusReport::load(*test::files(), supportLayout::statusFile(support)), report);
  ASSERT_EQ(stat((supportLayout::statusFile(support)).c_str(), &info), 0);
  // status.json gets 0644, unlike the 0600 of alpha's settings output above.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  // Each change is logged at default level as its action, its path and its harness in brackets, in
  // the order of report.changes. The last line, at info level, repeats report.summary().
  EXPECT_EQ(logger->lines(),
            (std::vector<MemoryLogger::Line>{
                {Logger::Level::default_, "created " + alphaSettings + " [alpha]"},
                {Logger::Level::default_, "created " + alphaExtra + " [alpha]"},
                {Logger::Level::default_, "created " + betaConfig + " [beta]"},
                {Logger::Level::info, "run finished: ok; catalog 1.0; managed: alpha,beta"}}));

  // With nothing to do, the changes are empty and the harness statuses equal the first pass's. The
  // log holds only the finish line, and flushes stays 0 across both passes.
  StatusReport again = run();
  EXPECT_EQ(again.health, Health::ok);
  EXPECT_TRUE(again.changes.empty());
  EXPECT_EQ(again.harnesses, report.harnesses);
  EXPECT_EQ(logger->texts(),
            std::vector<std::string>{"run finished: ok; catalog 1.0; managed: alpha,beta"});
  EXPECT_EQ(flushes, 0);
}

// Problems split by scope. A fragment naming an unknown harness becomes a report error and
// degrades the health. An unknown output, a type clash between fragments and a forbidden key
// become warnings on alpha, which is still managed and written.
TEST_F(ReconcilerTest, WarningsAndErrorsOfThePlan) {
  Catalog c = catalog();
  // "bare" has no outputs, so any output a fragment names for it is unknown, and the expected list
  // in its warning is empty.
  c.harnesses.push_back(harness("bare", {}));  // a harness without any output
  installCatalog(c);
  // A preferences file for alpha's domain, even an empty one, is what produces the warning that an
  // MDM profile may take precedence.
  tree.write("prefs/com.example.alpha.plist", plist::writeXML(Value::Object{}));
  writeFragment("base", 0,
                Value::Object{{"alpha", Value::Object{{"settings", Value::Object{{"k", 1}}},
                                                      {"bogus", Value::Object{}}}},
                              {"bare", Value::Object{{"x", Value::Object{}}}},
                              {"nope", Value::Object{}}});
  // The forbidden key comes only from the lower-priority fragment; the merged value holds it.
  writeFragment("low", -1, alphaValue(Value::Object{{"apiKeyHelper", "x"}, {"k", "two"}}));

  // Base gives k the number 1 and low gives the string "two". The higher priority wins, so k stays
  // 1 with a warning. apiKeyHelper appears only in low and is dropped, so the file holds just
  // {"k": 1}.
  StatusReport report = run();
  EXPECT_EQ(report.errors, std::vector<std::string>{"fragment base: unknown harness 'nope'"});
  EXPECT_EQ(report.health, Health::degraded);
  const auto& alpha = status(report, "alpha");
  EXPECT_EQ(alpha.state, State::managed);
  EXPECT_EQ(alpha.outputs, std::vector<std::string>{alphaSettings});
  EXPECT_EQ(alpha.warnings,
            (std::vector<std::string>{
                "an MDM profile for com.example.alpha is also installed and may take precedence "
                "over Tavra's output",
                "fragment base: unknown output 'bogus' ignored (expected: extra, settings)",
                "settings: k: fragments disagree on the value type; using the highest-priority "
                "value",
                "settings: key 'apiKeyHelper' is not allowed here and was dropped"}));
  EXPECT_EQ(Value::parseJSON(readFile(alphaSettings)), Value(Value::Object{{"k", 1}}));
  // No fragment names alpha's extra output, so it is not written.
  EXPECT_FALSE(exists(alphaExtra));
  // Nothing between "(expected: " and ")" for a harness without outputs.
  EXPECT_EQ(status(report, "bare"),
            (StatusReport::HarnessStatus{"bare",
                                         State::managed,
                                         {"base"},
                                         {},
                                         {"fragment base: unknown output 'x' ignored (expected: )"},
                                         {}}));
  // The report error is logged at error level just before the info-level finish line.
  EXPECT_EQ(logger->lines().back().level, Logger::Level::info);
  EXPECT_EQ(logger->lines()[logger->lines().size() - 2],
            (MemoryLogger::Line{Logger::Level::error, "fragment base: unknown harness 'nope'"}));
}

// The first pass writes alpha's file so that disabling alpha afterwards has something to remove.
TEST_F(ReconcilerTest, DisabledPlannedAndUnnamedHarnesses) {
  installCatalog(catalog());
  writeFragment("base", 0,
                Value::Object{{"alpha", Value::Object{{"settings", Value::Object{{"k", 1}}}}},
                              {"gamma", Value::Object{{"main", Value::Object{{"k", 1}}}}},
                              {"beta", Value::Object{}}});
  ASSERT_EQ(run().harnesses[0].state, State::managed);
  ASSERT_TRUE(exists(alphaSettings));

  // Delta is disabled too, but no fragment names it, so it still reports unmanaged. Disabling
  // alpha removes its output and adds a warning, not an error.
  TavraSettings settings;
  settings.disabledHarnesses = {"alpha", "delta"};
  StatusReport report = run(settings);
  EXPECT_EQ(report.harnesses[0],
            (StatusReport::HarnessStatus{"alpha",
                                         State::disabled,
                                         {"base"},
                                         {},
                                         {"disabled via DisabledHarnesses; outputs removed"},
                                         {}}));
  // An empty map still names the harness: managed, with no file.
  EXPECT_EQ(report.harnesses[1],
            (StatusReport::HarnessStatus{"beta", State::managed, {"base"}, {}, {}, {}}));
  // Gamma is named by a fragment, but the catalog lists it as planned, so it reports error and its
  // file is never created. This error alone makes the health degraded.
  EXPECT_EQ(
      report.harnesses[2],
      (StatusReport::HarnessStatus{"gamma",
                                   State::error,
                                   {"base"},
                                   {},
                                   {},
                                   {"harness is listed as planned in catalog 1.0; not applied"}}));
  EXPECT_EQ(report.harnesses[3].state, State::unmanaged);
  EXPECT_EQ(report.health, Health::degraded);
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{alphaSettings, Action::removed}}));
  EXPECT_FALSE(exists(alphaSettings));
  EXPECT_FALSE(exists(out + "/gamma.json"));

  // The disabled rule comes before the planned one.
  settings.disabledHarnesses = {"gamma"};
  // With gamma disabled, the disabled state replaces the planned error.
  EXPECT_EQ(run(settings).harnesses[2].state, State::disabled);
}

// A dry run reports wouldWrite for each output but writes no file and no state, and does not
// flush. status.json is still written and carries dryRun true; the log uses the wouldWrite action
// name.
TEST_F(ReconcilerTest, DryRunReportsWithoutWritingAnythingButTheStatus) {
  installCatalog(catalog());
  writeFragment("base", 0,
                Value::Object{{"alpha", Value::Object{{"settings", Value::Object{{"v", 1}}}}},
                              {"delta", Value::Object{{"one", Value::Object{{"v", 1}}}}}});
  TavraSettings settings;
  settings.dryRun = true;
  StatusReport report = run(settings);
  EXPECT_TRUE(report.dryRun);
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{alphaSettings, Action::wouldWrite},
                                                         {deltaOne, Action::wouldWrite}}));
  EXPECT_FALSE(exists(alphaSettings));
  EXPECT_FALSE(exists(deltaOne));
  EXPECT_FALSE(exists(supportLayout::stateFile(support)));
  EXPECT_EQ(flushes, 0);
  EXPECT_TRUE(StatusReport::load(*test::files(), supportLayout::statusFile(support)).dryRun);
  EXPECT_EQ(logger->texts().front(), "wouldWrite " + alphaSettings + " [alpha]");

  // After a real pass, a dry run that would release a managed-preferences file reports
  // wouldRemove, keeps the file and its state, and does not flush.
  settings.dryRun = false;
  // This real pass creates delta's managed-preferences file, which costs exactly one flush.
  ASSERT_EQ(run(settings).health, Health::ok);
  ASSERT_EQ(flushes, 1);
  // The state bytes are kept to show that the dry run below leaves them unchanged.
  std::string state = readFile(supportLayout::stateFile(support));
  settings.dryRun = true;
  settings.disabledHarnesses = {"delta"};
  report = run(settings);
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{deltaOne, Action::wouldRemove}}));
  EXPECT_TRUE(exists(deltaOne));
  EXPECT_EQ(readFile(supportLayout::stateFile(support)), state);
  EXPECT_EQ(flushes, 1);
}

// Outputs under "elsewhere" are refused by the path policy: early in alpha, and refused in both
// beta and delta. Only the first harness listing a refused path is marked, so beta is error while
// delta stays managed with no errors. Report errors hold the plan's error first, then the failures
// sorted by path, a.json before x.json.
TEST_F(ReconcilerTest, FailedOutputsMarkTheFirstHarnessListingThem) {
  Catalog c = catalog();
  std::string refused = tree.path("elsewhere/x.json");
  std::string early = tree.path("elsewhere/a.json");
  c.harnesses[0].outputs.push_back(output("early", early, Output::Format::json));
  c.harnesses[1].outputs.push_back(output("refused", refused, Output::Format::json));
  // The same refused path in a later harness: only the first is marked.
  c.harnesses[3].outputs.push_back(output("refused", refused, Output::Format::json));
  installCatalog(c);
  writeFragment("base", 0,
                Value::Object{{"beta", Value::Object{{"refused", Value::Object{{"v", 1}}},
                                                     {"config", Value::Object{{"v", 1}}}}},
                              {"delta", Value::Object{{"refused", Value::Object{{"v", 1}}}}},
                              {"zzz", Value::Object{}}});
  // Low names alpha's early output with an empty value, which is enough to attempt it and meet the
  // refusal that marks alpha as error.
  writeFragment("low", -1, Value::Object{{"alpha", Value::Object{{"early", Value::Object{}}}}});
  StatusReport report = run();
  EXPECT_EQ(report.health, Health::degraded);
  // The plan's errors first, then the failures sorted by path.
  ASSERT_EQ(report.errors.size(), 3u);
  EXPECT_EQ(report.errors[0], "fragment base: unknown harness 'zzz'");
  EXPECT_EQ(report.errors[1].rfind(early + ": path not allowed: ", 0), 0u) << report.errors[1];
  EXPECT_EQ(report.errors[2].rfind(refused + ": path not allowed: ", 0), 0u) << report.errors[2];
  const auto& beta = status(report, "beta");
  EXPECT_EQ(beta.state, State::error);
  ASSERT_EQ(beta.errors.size(), 1u);
  // The harness's copy of the error lacks the leading path that the report's copy carries.
  EXPECT_EQ(report.errors[2], refused + ": " + beta.errors[0]);
  EXPECT_EQ(status(report, "alpha").state, State::error);
  EXPECT_EQ(status(report, "delta").state, State::managed);
  EXPECT_TRUE(status(report, "delta").errors.empty());
  // The other files are applied.
  EXPECT_TRUE(exists(betaConfig));
  EXPECT_FALSE(exists(refused));
  EXPECT_FALSE(exists(early));
}

// Two delta outputs created in one pass cost a single flush and a single log line, which comes
// ahead of the change lines.
TEST_F(ReconcilerTest, OneFlushForChangedManagedPreferencesAndNoneOtherwise) {
  installCatalog(catalog());
  writeFragment("base", 0,
                Value::Object{{"delta", Value::Object{{"one", Value::Object{{"v", 1}}},
                                                      {"two", Value::Object{{"v", 2}}}}}});
  StatusReport report = run();
  EXPECT_EQ(actions(report), (std::vector<std::pair<std::string, Action>>{
                                 {deltaOne, Action::created}, {deltaTwo, Action::created}}));
  EXPECT_EQ(flushes, 1);
  auto texts = logger->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "managed preferences changed; flushed the cfprefsd cache"),
            1);
  EXPECT_EQ(texts[0], "managed preferences changed; flushed the cfprefsd cache");

  // An unchanged pass writes nothing and so does not flush.
  run();  // nothing changed
  EXPECT_EQ(flushes, 1);

  // With withFlush cleared, one delta file is updated and the other, no longer named by the
  // fragment, is removed. Yet the flush count stays 1 and no flush message is logged.
  withFlush = false;
  writeFragment("base", 0,
                Value::Object{{"delta", Value::Object{{"one", Value::Object{{"v", 3}}}}}});
  report = run();
  EXPECT_EQ(actions(report), (std::vector<std::pair<std::string, Action>>{
                                 {deltaOne, Action::updated}, {deltaTwo, Action::removed}}));
  EXPECT_EQ(flushes, 1);
  texts = logger->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "managed preferences changed; flushed the cfprefsd cache"),
            0);
}

// The inventory needs both the run's request flag and a discovery; asking without a discovery, or
// having one without asking, gives none. This discovery has no local users and no extra paths and
// still finds alpha. The inventory is saved into status.json too.
TEST_F(ReconcilerTest, InventoryOnlyWhenAskedAndADiscoveryExists) {
  installCatalog(catalog());
  EXPECT_EQ(run({}, true).inventory, std::nullopt);
  discovery = Discovery(test::files(), test::processTable(), std::vector<Discovery::LocalUser>{},
                        std::vector<std::string>{});
  EXPECT_EQ(run({}, false).inventory, std::nullopt);
  StatusReport report = run({}, true);
  ASSERT_TRUE(report.inventory);
  ASSERT_EQ(report.inventory->size(), 1u);
  EXPECT_EQ(report.inventory->at(0).id, "alpha");
  EXPECT_EQ(StatusReport::load(*test::files(), supportLayout::statusFile(support)).inventory,
            report.inventory);
}

// The plan still succeeds, so alpha is managed, but the apply fails as one "apply failed" error
// with no changes. The log shows the status write failing first, then the report error, then the
// finish line, so the status write is attempted before the errors are logged.
TEST_F(ReconcilerTest, AFailingApplyAndAnUnwritableStatusAreReportedNotThrown) {
  installCatalog(catalog());
  writeFragment("base", 0, alphaValue(Value::Object{{"v", 1}}));
  // The applier's own directory is taken by a file: the state cannot be saved, nor the status.
  Environment e = environment();
  // tree.write returns the path of the regular file it wrote, which now stands where a directory
  // is expected.
  e.supportDirectory = tree.write("blocked", "file");
  StatusReport report = Reconciler(e, {}).run(false);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].rfind("apply failed: ", 0), 0u) << report.errors[0];
  EXPECT_TRUE(report.changes.empty());
  EXPECT_EQ(report.health, Health::degraded);
  EXPECT_EQ(status(report, "alpha").state, State::managed);
  auto lines = logger->lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, Logger::Level::error);
  EXPECT_EQ(lines[0].text.rfind("cannot write status: ", 0), 0u) << lines[0].text;
  EXPECT_EQ(lines[1], (MemoryLogger::Line{Logger::Level::error, report.errors[0]}));
  EXPECT_EQ(lines[2].text, "run finished: " + report.summary());
}

// The pass's one clock dates the report and the state alike.
TEST_F(ReconcilerTest, TheEnvironmentsClockDatesTheReportAndTheState) {
  installCatalog(catalog());
  writeFragment("base", 0, alphaValue(Value::Object{{"v", 1}}));
  // Any fixed instant will do. Both the report and the state must carry it exactly, which shows
  // that the pass reads the environment's clock.
  const Date then = std::chrono::sys_days{std::chrono::year{2030} / 1 / 2} + std::chrono::hours{3};
  Environment e = environment();
  e.services.clock = test::clock([then] { return then; });
  const StatusReport report = Reconciler(e, {}).run(false);
  EXPECT_EQ(report.timestamp, then);
  // A fresh applier sharing the clock reads back the saved state. Alpha's entry is new in this
  // pass, so managedSince and lastWritten are the same instant.
  const FileApplier applier(support, PathPolicy({}, {}), false, test::files(), e.services.clock);
  const FileApplier::StateEntry entry = applier.loadState().entries.at(alphaSettings);
  EXPECT_EQ(entry.managedSince, then);
  EXPECT_EQ(entry.lastWritten, then);
}

// With no catalog the health is error, yet status.json is still written with mode 0644, so the
// missing support directory is created for it.
TEST_F(ReconcilerTest, MissingSupportDirectoryIsCreatedForTheStatus) {
  StatusReport report = run();  // no catalog at all
  EXPECT_EQ(report.health, Health::error);
  EXPECT_EQ(report.errors, std::vector<std::string>{"no verified vendor catalog installed"});
  struct stat info {};
  ASSERT_EQ(stat((supportLayout::statusFile(support)).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A regular file in place of the preferences folder cannot be listed, so no fragment and no
// harness status is known. The catalog version is still reported from the installed catalog.
TEST_F(ReconcilerTest, UnreadableManagedPreferencesKeepTheCatalogVersion) {
  installCatalog(catalog());
  writeFragment("base", 0, alphaValue(Value::Object{{"v", 1}}));
  ASSERT_EQ(run().health, Health::ok);
  // A preferences "directory" that exists but cannot be listed.
  Environment e = environment();
  e.preferences = ManagedPreferences(tree.write("not-a-directory", ""), false, test::files());
  // Overwriting alpha's output with "{}" gives this pass drift to correct, which the final check
  // expects.
  tree.write("out/alpha/settings.json", "{}");
  StatusReport report = Reconciler(e, {}).run(false);
  EXPECT_EQ(report.catalogVersion, "1.0");
  EXPECT_TRUE(report.harnesses.empty());
  EXPECT_TRUE(report.fragments.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].rfind("cannot read managed preferences: ", 0), 0u) << report.errors[0];
  EXPECT_EQ(report.health, Health::degraded);
  // Incomplete: the last applied copy is re-asserted, nothing is released.
  EXPECT_EQ(actions(report),
            (std::vector<std::pair<std::string, Action>>{{alphaSettings, Action::driftCorrected}}));
}

}  // namespace
}  // namespace tavra::test
