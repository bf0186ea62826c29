/*
 * Checks fragment files against a catalog and reports every problem before failing. runValidate
 * gathers the fragments' load errors, duplicate PolicyIDs and, through checkHarnesses, unknown or
 * planned harnesses and unknown outputs into one list. If the list is not empty, each problem is
 * printed with a cross and the command exits with failure; otherwise it prints the count of valid
 * fragments and the catalog version.
 */
#include "validate.h"

#include <algorithm>
#include <map>
#include <memory>

#include "errors.h"
#include "load_catalog.h"

namespace tavra::ctl {
namespace {

// The problems of one fragment's harness entries against the catalog.
void checkHarnesses(const PolicyFragment& fragment, const Catalog& catalog,
                    std::vector<std::string>& problems) {
  for (const auto& [harnessID, outputs] : fragment.harnesses) {
    const std::optional<Harness> harness = catalog.harness(harnessID);
    // An unknown harness has no outputs to compare against, so its output entries are skipped.
    if (!harness) {
      problems.push_back(fragment.id + ": unknown harness " + harnessID);
      continue;
    }
    // A planned harness is reported, but its output entries are still checked.
    if (harness->status == Harness::Status::planned) {
      problems.push_back(fragment.id + ": harness " + harnessID + " is planned, not yet supported");
    }
    for (const auto& entry : outputs) {
      const std::string& outputID = entry.first;
      const bool known = std::any_of(harness->outputs.begin(), harness->outputs.end(),
                                     [&](const Output& output) { return output.id == outputID; });
      if (!known)
        problems.push_back(fragment.id + ": unknown output " + harnessID + "." + outputID);
    }
  }
}

}  // namespace

void setupValidate(CommandTree& tree, CLI::App& parent) {
  auto options = std::make_shared<ValidateOptions>();
  CLI::App& command =
      tree.addCommand(parent, "validate", "Check fragment files against the catalog.");
  options->inputs.setup(tree, command);
  tree.addOption(command, "catalog", options->catalog, "Catalog file. Default: installed catalog.",
                 Completion::file);
  tree.setRun(command, [options, &context = tree.context()] { runValidate(*options, context); });
}

void runValidate(const ValidateOptions& options, Context& context) {
  const FragmentInputs::Loaded loaded =
      options.inputs.load(*context.services.fileSystem, context.trustedUsers());
  // Load errors start the list, so they are printed together with the catalog problems.
  std::vector<std::string> problems = loaded.errors;
  const Catalog catalog = loadCatalog(options.catalog, /*verify=*/false, context);

  std::map<std::string, std::string> domainOfID;
  for (const PolicyFragment& fragment : loaded.fragments) {
    // The message names the domain last stored for the ID: if domains a, b and c share ID p, the
    // messages are "(a, b)" and "(b, c)", because the map is overwritten on each fragment.
    if (auto seen = domainOfID.find(fragment.id); seen != domainOfID.end()) {
      problems.push_back("duplicate PolicyID " + fragment.id + " (" + seen->second + ", " +
                         fragment.sourceDomain + ")");
    }
    domainOfID[fragment.id] = fragment.sourceDomain;
    // A duplicate fragment is still checked against the catalog.
    checkHarnesses(fragment, catalog, problems);
  }

  if (!problems.empty()) {
    for (const std::string& problem : problems) context.out << "\u2717 " << problem << "\n";
    // The success line is not printed once any problem is found.
    throw ExitCode(exitFailure);
  }
  context.out << "\u2713 " << loaded.fragments.size() << " fragment(s) valid against catalog "
              << catalog.catalogVersion << "\n";
}

}  // namespace tavra::ctl
