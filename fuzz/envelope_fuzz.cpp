// Envelope texts and values -> plaintexts, as fragment values reach the reconcile pass. The input
// is tried as one envelope, inside a longer string, inside nested values, and (when it is JSON)
// as a whole value tree. Every failure must be a TavraError of the crypto case; a plaintext must
// be UTF-8; nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavra/error.h"
#include "tavra/platform/unicode.h"
#include "tavra/secret_envelope.h"
#include "tavra/value.h"

namespace {

// A throw-away key of the fuzzer's own; the seed corpus holds envelopes sealed to it.
constexpr const char* fuzzKeyPEM = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgU5zsFAIIqZ/8d7Pd
x/DgglwHoyaMoYFnNcrR/EYUCWKhRANCAAQAEIeU8ewrtdu5QjRBdy4T5EmNihtZ
3PteyV4bpveKuwjRfoBEkSRbcpE6JWHsSpK5qq1owDeXCV1wwTi9VFCj
-----END PRIVATE KEY-----
)";

const tavra::InMemoryKeyProvider& keys() {
  static const tavra::InMemoryKeyProvider provider(
      {tavra::crypto::P256PrivateKey::fromPEM(fuzzKeyPEM)});
  return provider;
}

template <typename F>
void expectCryptoErrorOnly(F&& call) {
  try {
    call();
  } catch (const tavra::TavraError& error) {
    if (error.kind() != tavra::TavraError::Case::crypto) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  expectCryptoErrorOnly([&] {
    const std::string plaintext = tavra::SecretEnvelope::decrypt(text, keys());
    if (!tavra::unicode::isValidUTF8(plaintext)) __builtin_trap();
  });
  expectCryptoErrorOnly([&] {
    const tavra::Value value(tavra::Value::Object{
        {text, tavra::Value(tavra::Value::Array{tavra::Value("Bearer " + text + " end"),
                                                tavra::Value(7)})}});
    const tavra::Value opened = tavra::SecretEnvelope::decryptAll(value, keys());
    // Keys are never decrypted.
    if (!opened.asObject() || !opened.asObject()->contains(text)) __builtin_trap();
  });
  if (!tavra::SecretEnvelope::isEnvelope(text)) {
    // Without the prefix nothing changes.
    if (!(tavra::SecretEnvelope::decryptAll(tavra::Value(text), keys()) == tavra::Value(text))) {
      __builtin_trap();
    }
  }
  const auto match = tavra::SecretEnvelope::findEmbedded(text);
  if (match &&
      (match->offset + match->length > text.size() ||
       !std::string_view(text).substr(match->offset).starts_with(tavra::SecretEnvelope::prefix))) {
    __builtin_trap();
  }
  try {
    const tavra::Value tree = tavra::Value::parseJSON(text);
    expectCryptoErrorOnly([&] { (void)tavra::SecretEnvelope::decryptAll(tree, keys()); });
    (void)tavra::SecretEnvelope::containsEnvelope(tree);
  } catch (const tavra::Value::ReadError&) {
  } catch (const tavra::Value::ConversionError&) {
  }
  return 0;
}
