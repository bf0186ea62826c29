#include "support/crypto_fixtures.h"

#include <stdexcept>

#include "support/child_process.h"

namespace tavra::test {

std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::string openssl(const std::vector<std::string>& args, std::string_view input) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult result = runProcess(argv, input);
  if (result.status != 0) {
    throw std::runtime_error("openssl failed: " + result.output + result.errors);
  }
  return result.output;
}

std::string makeKey(const TempTree& tree, const std::string& name,
                    const std::vector<std::string>& keyArgs) {
  const std::string path = tree.path(name);
  std::vector<std::string> args{"genpkey"};
  args.insert(args.end(), keyArgs.begin(), keyArgs.end());
  args.insert(args.end(), {"-out", path});
  openssl(args);
  return path;
}

std::string makeCertificate(const TempTree& tree, const std::string& name,
                            const std::string& keyPath) {
  const std::string path = tree.path(name);
  openssl({"req", "-new", "-x509", "-key", keyPath, "-out", path, "-days", "2", "-subj",
           "/CN=Tavra Test Organisation"});
  return path;
}

std::string makeMismatchedKey(const TempTree& tree, const std::string& name) {
  const std::vector<std::string> p256 = {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
  // The two keys it is made of lie beside the tree's top, out of any folder of key files.
  std::string flat = name;
  for (char& c : flat) c = c == '/' ? '_' : c;
  const std::string own = makeKey(tree, flat + ".own.key", p256);
  const std::string other = makeKey(tree, flat + ".other.key", p256);
  // SEC 1 DER ends with the public point, the 65 bytes of its uncompressed form.
  std::string der = openssl({"ec", "-in", own, "-outform", "DER"});
  const std::string otherPublic = openssl({"ec", "-in", other, "-pubout", "-outform", "DER"});
  der.replace(der.size() - 65, 65, otherPublic.substr(otherPublic.size() - 65));
  return tree.write(name, "-----BEGIN EC PRIVATE KEY-----\n" + openssl({"base64"}, der) +
                              "-----END EC PRIVATE KEY-----\n");
}

}  // namespace tavra::test
