/*
 * Wires the daemon to fakes that read and record the fixture's own fields. A test steers a pass by
 * setting report, left, attempted and duringPass, then reads back passes, watch requests, update
 * calls and exits. Virtual time comes only from the manual loop, which advanceTo moves forward.
 * Refreshes wait in heldBack until finishRefreshes runs them.
 */
#include "tavrad/support/daemon_fixture.h"

#include <filesystem>

#include "support/scratch_environment.h"

namespace tavra::test {

namespace {

// Any fixed moment will do; it only has to be a real date.
const Date epoch = Date{} + std::chrono::hours(24 * 365 * 50);

}  // namespace

DaemonTest::DaemonTest() {
  // Made at construction, before any test starts the daemon, so the managed preferences folder is
  // there to be watched.
  makeFolder("/Library/Managed Preferences");
}

DaemonTest::~DaemonTest() {
  // The daemon goes before the loop it has sources on.
  daemon.reset();
}

Daemon::Collaborators DaemonTest::collaborators() {
  return Daemon::Collaborators{
      .readSettings =
          [this] {
            ++settingsReads;
            // Each read returns a copy, so a change to settings after start is seen only at the
            // daemon's next read, and settingsReads counts those reads.
            return settings;
          },
      .environment =
          [this](const TavraSettings&) {
            return test::scratchEnvironment(
                {.folder = tree.root(), .catalogDirectory = tree.path("catalog")});
          },
      .reconcile =
          [this](const Environment&, const TavraSettings&) {
            // The time is recorded before duringPass runs and before passThrows is checked, so a
            // pass that throws still counts as a run.
            passes.push_back(loop.now());
            if (duringPass) duringPass();
            if (passThrows) throw std::runtime_error("the pass broke");
            // left and attempted are handed over as they stand, so a duringPass that writes has
            // already set them for this pass.
            return Reconciler::Outcome{report, left, attempted};
          },
      .verifiedCatalogInstalled = [this](const Environment&) { return catalogInstalled; },
      .updateCatalog =
          [this](const CatalogStore& store, const URL& from,
                 const std::optional<std::string>& pin) {
            updateCalls.push_back({store.directory(), from.text(), pin});
            // With nothing queued, every download answers unchanged at "1.0", the same version
            // that reportWith puts in its reports.
            if (updateOutcomes.empty()) return UpdateResult::unchanged("1.0");
            UpdateOutcome next = updateOutcomes.front();
            updateOutcomes.pop_front();
            if (auto* error = std::get_if<std::exception_ptr>(&next)) {
              std::rethrow_exception(*error);
            }
            return std::get<UpdateResult>(next);
          },
      .openWatch =
          [this](const std::string& path, EventLoop::Task task, std::error_code& error) {
            watchRequests.push_back(path);
            // The watch is opened at the scratch place, while watchRequests keeps the canonical
            // path the daemon asked for.
            return loop.watch(local(path), std::move(task), error);
          },
      .fileStatus =
          [this](const std::string& path) {
            std::error_code error;
            return files.status(local(path), fs::Links::notFinal, error);
          },
      .runInBackground =
          [this](std::function<void()> work) {
            if (backgroundFails) {
              throw std::system_error(EAGAIN, std::generic_category(), "no thread");
            }
            // Queued work does not run until finishRefreshes, so a refresh stays running across
            // any amount of virtual time.
            heldBack.push_back(std::move(work));
          },
      .now = [this] { return epoch + clockShift + loop.now(); },
      .realUserID = [this] { return uid; },
      .exit = [this](int status) { exits.push_back(status); },
  };
}

void DaemonTest::start() {
  daemon = Daemon::create(loop, log, collaborators());
  daemon->start();
}

double DaemonTest::seconds() const {
  return std::chrono::duration<double>(loop.now()).count();
}

void DaemonTest::advanceTo(double at) {
  const auto target =
      std::chrono::duration_cast<EventLoop::Duration>(std::chrono::duration<double>(at));
  // Time only moves forward: an earlier target fails the test and returns without advancing the
  // loop.
  ASSERT_GE(target, loop.now());
  loop.advance(target - loop.now());
}

std::vector<double> DaemonTest::runTimes() const {
  std::vector<double> times;
  for (auto at : passes) times.push_back(std::chrono::duration<double>(at).count());
  return times;
}

std::vector<std::string> DaemonTest::linesAt(Logger::Level level) const {
  std::vector<std::string> texts;
  for (const auto& line : log->lines()) {
    if (line.level == level) texts.push_back(line.text);
  }
  return texts;
}

void DaemonTest::finishRefreshes() {
  std::vector<std::function<void()>> work;
  // Swapping first empties heldBack, so work queued while these items run waits for the next call.
  work.swap(heldBack);
  for (auto& item : work) item();
  loop.runReady();
}

StatusReport DaemonTest::reportWith(std::vector<std::vector<std::string>> outputs) {
  StatusReport result;
  result.catalogVersion = "1.0";
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    StatusReport::HarnessStatus harness;
    // For example, reportWith({{a}, {}}) gives h0 listing a and h1 listing nothing, both managed.
    harness.id = "h" + std::to_string(i);
    harness.state = StatusReport::HarnessState::managed;
    harness.outputs = std::move(outputs[i]);
    result.harnesses.push_back(std::move(harness));
  }
  return result;
}

void DaemonTest::makeFile(const std::string& canonicalPath) const {
  // Dropping the leading slash makes the path relative to the tree, so the canonical path must
  // start with '/'.
  tree.write(canonicalPath.substr(1), "content");
}

void DaemonTest::makeFolder(const std::string& canonicalPath) const {
  tree.mkdir(canonicalPath.substr(1));
}

void DaemonTest::passWrites(const std::string& canonicalPath, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(local(canonicalPath)).parent_path());
  // Whatever writeAtomically returns replaces any earlier entry for this key.
  left[FileKey(canonicalPath)] = files.writeAtomically(local(canonicalPath), bytes, {.mode = 0644});
}

void DaemonTest::passFinds(const std::string& canonicalPath) {
  std::error_code error;
  // Links are not followed at the last step, so a link at the path is recorded as a link; error is
  // not checked.
  left[FileKey(canonicalPath)] = files.status(local(canonicalPath), fs::Links::notFinal, error);
}

}  // namespace tavra::test
