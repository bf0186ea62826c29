/*
 * Makes a FileKey's text: runs of slashes become one, a trailing slash goes unless the path is
 * "/", then /etc, /var and /tmp paths gain "/private"; the key prints as that text.
 */
#include "tavra/file_key.h"

#include <ostream>

#include "tavra/path_policy.h"

namespace tavra {

namespace {

std::string keyOf(std::string_view path) {
  // With no doubled or trailing slash, only canonicalising is left to do.
  if (path.find("//") == std::string_view::npos && (path.size() <= 1 || path.back() != '/')) {
    return PathPolicy::canonical(path);
  }
  std::string single;
  single.reserve(path.size());
  for (char character : path) {
    if (character == '/' && !single.empty() && single.back() == '/') continue;
    single.push_back(character);
  }
  if (single.size() > 1 && single.back() == '/') single.pop_back();
  // Canonical once the slashes are single: "//etc/x" is /etc/x, so /private/etc/x.
  return PathPolicy::canonical(single);
}

}  // namespace

FileKey::FileKey(std::string_view path) : text_(keyOf(path)) {}

std::ostream& operator<<(std::ostream& out, const FileKey& key) {
  return out << key.text();
}

}  // namespace tavra
