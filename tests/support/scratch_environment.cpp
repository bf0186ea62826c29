/*
 * Builds a test Environment rooted at a scratch folder: preferences under `folder/prefs`, the
 * support directory at `folder/support`, and the catalog store at the given directory or at the
 * layout's default below the support directory.
 */
#include "support/scratch_environment.h"

#include "support/services.h"
#include "tavra/support_layout.h"

namespace tavra::test {

Environment scratchEnvironment(const ScratchEnvironmentOptions& options) {
  Services core = options.services ? *options.services : services();
  // The override is applied to the copy, so the preferences, the catalog store and the returned
  // services all use the same file system.
  if (options.fileSystem) core.fileSystem = options.fileSystem;
  const std::string support = options.folder + "/support";
  const std::string catalog = options.catalogDirectory.empty()
                                  ? supportLayout::catalogDirectory(support)
                                  : options.catalogDirectory;
  std::vector<std::string> trusted;
  // An empty key leaves the trusted list empty.
  if (!options.trustedKey.empty()) trusted.push_back(options.trustedKey);
  return Environment{
      .preferences = ManagedPreferences(options.folder + "/prefs", false, core.fileSystem),
      .catalogStore = CatalogStore(catalog, trusted, core.fileSystem),
      .supportDirectory = support,
      .keys = options.keys,
      .builtInPathPrefixes = options.builtInPathPrefixes,
      .services = core,
  };
}

}  // namespace tavra::test
