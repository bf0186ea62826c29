// An HTTP module of another build: its entry point is there, its identity is not this build's.
// Its initialiser leaves a mark, the file named by TAVRA_TEST_MODULE_MARKER, so that a test can
// tell whether any of it ran: the loader must refuse it before mapping it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

struct Entry {
  const char* identity;
  void* newClient;
};

const Entry entry{"tavra-http 0 (Tavra 0.0.0)", nullptr};

__attribute__((constructor)) void leaveMark() {
  const char* marker = std::getenv("TAVRA_TEST_MODULE_MARKER");
  if (marker == nullptr) return;
  const int fd = open(marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const Entry* tavra_http_module() {
  return &entry;
}
