// ModuleClient: finds, checks and loads the HTTP module on the first request.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "http_module.h"
#include "http_module_file.h"
#include "posix_file.h"
#include "tavra/platform/http.h"

namespace tavra::http {
namespace {

// The running program's own file, as the kernel knows it.
std::string programPath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    throw TransportError("cannot find the HTTP module: the program's own path is unknown (" +
                         fs::lastError().message() + ")");
  }
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::string joined(const std::vector<std::string>& places) {
  std::string text;
  for (const std::string& place : places) text += (text.empty() ? "" : " and ") + place;
  return text;
}

// A module found and verified: where it was, and its sealed copy.
struct FoundModule {
  std::string path;
  fs::FileDescriptor copy;
};

// The first of `places` that holds a module, checked (see http_module_file.h).
FoundModule findModule(const std::vector<std::string>& places) {
  for (const std::string& place : places) {
    if (std::optional<fs::FileDescriptor> copy = verifiedModuleCopy(place, builtModuleSha256)) {
      return {place, std::move(*copy)};
    }
  }
  throw TransportError("the HTTP module " + std::string(ModuleClient::moduleFileName) +
                       " is missing: looked for " + joined(places));
}

std::string dlerrorText() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

// Loads the module from its sealed copy and makes its client. The module is kept loaded for good
// on success (see http.h); on failure it is closed again.
std::unique_ptr<Client> loadClient(const FoundModule& module,
                                   const std::optional<std::string>& caFile) {
  const std::string& path = module.path;
  const std::string copy = "/proc/self/fd/" + std::to_string(module.copy.get());
  void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw TransportError("cannot load the HTTP module " + path + ": " + dlerrorText());
  }
  try {
    void* symbol = dlsym(handle, moduleEntrySymbol);
    if (symbol == nullptr) {
      throw TransportError("cannot load the HTTP module " + path + ": it has no " +
                           moduleEntrySymbol + " (" + dlerrorText() + ")");
    }
    const ModuleEntry* entry = reinterpret_cast<ModuleFunction>(symbol)();
    if (entry == nullptr || entry->identity == nullptr ||
        std::strcmp(entry->identity, moduleIdentity) != 0) {
      throw TransportError("cannot load the HTTP module " + path + ": it is \"" +
                           std::string(entry && entry->identity ? entry->identity : "") +
                           "\", this program needs \"" + moduleIdentity + "\"");
    }
    return entry->newClient(caFile);
  } catch (...) {
    dlclose(handle);
    throw;
  }
}

}  // namespace

ModuleClient::ModuleClient() = default;
ModuleClient::ModuleClient(Options options) : options_(std::move(options)) {}
ModuleClient::~ModuleClient() = default;

std::vector<std::string> ModuleClient::modulePlaces(std::string_view programPath) {
  const std::size_t slash = programPath.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "." : programPath.substr(0, slash));
  // The folder's parent; the root's is the root itself.
  const std::size_t parentSlash = folder.rfind('/');
  const std::string parent = folder.empty()                     ? ""
                             : parentSlash == std::string::npos ? "."
                                                                : folder.substr(0, parentSlash);
  const std::string name(moduleFileName);
  return {folder + "/" + name, parent + "/lib/tavra/" + name};
}

const Client& ModuleClient::client() const {
  const std::lock_guard lock(mutex_);
  if (!client_) {
    const FoundModule module = options_.modulePath ? findModule({*options_.modulePath})
                                                   : findModule(modulePlaces(programPath()));
    client_ = loadClient(module, options_.caFile);
  }
  return *client_;
}

Response ModuleClient::get(const Request& request, std::stop_token cancel) const {
  return client().get(request, std::move(cancel));
}

}  // namespace tavra::http
