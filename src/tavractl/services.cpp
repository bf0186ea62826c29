/*
 * Builds the context commands run in from the system's services, each entry a closure that reaches
 * those services only when a command calls it. Installed catalogs come from a store keyed by the
 * current settings' catalog keys, while an explicit catalog is checked against the explicit-file
 * keys alone. A system pass reconciles with the system settings and takes inventory. A simulation
 * pass reconciles inside folders the caller sets up, with no root ownership, no discovery and
 * releases held to allowed paths.
 */
#include "services.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>

#include "tavra/catalog_trust.h"
#include "tavra/constants.h"
#include "tavra/environment.h"
#include "tavra/iso8601.h"
#include "tavra/managed_preferences.h"
#include "tavra/platform/date_format.h"
#include "tavra/reconciler.h"

namespace tavra::ctl {

// The closures capture `services` and `locale` by value, so the returned Context does not depend
// on this function's locals.
Context systemContext(std::ostream& out, std::istream& in) {
  const Services services = systemServices();
  // The locale is read once, when the context is built, and every later date uses it.
  const std::string locale = platform::timeLocaleFromEnvironment();
  return Context{
      .out = out,
      .in = in,
      .services = services,
      .now = [clock = services.clock] { return clock->now(); },
      .formatDate =
          [locale](Date date) {
            // Said where a time is shown, so that a wrong-looking time comes with its reason.
            if (const std::optional<std::string> problem = platform::timeZoneProblem()) {
              // The warning is written on every formatting call while a problem is reported, not
              // only the first.
              std::cerr << "tavractl: warning: " << *problem << "\n";
            }
            // When no medium date-time text can be made, the date is shown in ISO 8601 instead.
            return platform::mediumDateTime(date, locale).value_or(iso8601(date));
          },
      .realUserID = [] { return getuid(); },
      .trustedUsers = runningUsers,
      .processTable = [processes =
                           services.processes] { return Discovery::processTable(*processes); },
      .sendSignal = [](std::int32_t pid, int signal) { ::kill(pid, signal); },
      .makeDiscovery = [services] { return systemDiscovery(services); },
      .statusPath = std::string(Constants::statusFile),
      .settings = [services] { return systemSettings(services); },
      .installedCatalog = [services] { return installedCatalog(services); },
      .catalogCache =
          [services](const std::vector<std::string>& trustedKeysBase64) {
            return systemCatalogStore(services, trustedKeysBase64);
          },
      .availableKeyIDs = [services] { return systemKeyProvider(services)->availableKeyIDs(); },
      .localPass = [services] { return runSystemPass(services); },
  };
}

std::optional<Catalog> installedCatalog(const Services& services) {
  // Settings are read again on each call, so the keys that decide what counts as cached follow the
  // current settings.
  return systemCatalogStore(services, catalogKeysForCache(systemSettings(services))).cached();
}

Catalog verifyExplicitCatalog(const Services& services, std::string_view catalogData,
                              std::string_view signature) {
  // The store's folder is never touched by verify().
  return CatalogStore("/nonexistent", catalogKeysForExplicitFile(), services.fileSystem)
      .verify(catalogData, signature);
}

StatusReport runSystemPass(const Services& services) {
  // The same settings object goes to both the environment and the reconciler.
  const TavraSettings settings = systemSettings(services);
  return Reconciler(Environment::system(settings, services), settings)
      .run(/*includeInventory=*/true);
}

CatalogStore simulationCatalogStore(const Services& services, const std::string& directory,
                                    const std::string& publicKeyBase64) {
  return CatalogStore(directory, {publicKeyBase64}, services.fileSystem);
}

StatusReport runSimulationPass(const Services& services, const SimulationSetup& setup,
                               const CatalogStore& catalogStore) {
  Environment environment{
      .preferences = ManagedPreferences(setup.preferencesFolder, /*requireRootOwned=*/false,
                                        services.fileSystem),
      .catalogStore = catalogStore,
      .supportDirectory = setup.supportFolder,
      .keys = setup.keys,
      .builtInPathPrefixes = {setup.outputPrefix},
      .setRootOwnership = false,
      // The state below the folder is only as trustworthy as the folder: a release there never
      // reaches a file the allow-list refuses.
      .releaseOnlyAllowedPaths = true,
      .discovery = std::nullopt,
      .flushPreferencesCache = nullptr,
      .services = services,
  };
  // Default settings and no inventory, unlike runSystemPass.
  return Reconciler(std::move(environment), TavraSettings{}).run(/*includeInventory=*/false);
}

}  // namespace tavra::ctl
