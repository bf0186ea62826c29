#include <gtest/gtest.h>

#include <type_traits>

#include "support/child_process.h"
#include "support/crypto_fixtures.h"
#include "support/temp_tree.h"
#include "support/thrown.h"
#include "tavra/platform/crypto.h"

namespace tavra::crypto {
namespace {

using test::fromHex;

static_assert(!std::is_copy_constructible_v<PKeyPtr> && std::is_move_constructible_v<PKeyPtr>);
static_assert(!std::is_copy_constructible_v<CipherContextPtr>);
static_assert(!std::is_copy_constructible_v<X509Ptr>);

TEST(OwnersTest, SharedKeyCopiesShareOneReferenceCountedKey) {
  const auto key = P256PrivateKey::generate();
  P256PrivateKey copy = key;
  P256PrivateKey moved = std::move(copy);
  EXPECT_EQ(moved.publicKey().x963(), key.publicKey().x963());
  copy = moved;  // assignment to a moved-from value
  EXPECT_EQ(copy.pem(), key.pem());
}

// RFC 8032, section 7.1, test 1 (empty message).
TEST(Ed25519Test, MatchesTheRFCVector) {
  const auto key = Ed25519PrivateKey::fromRaw(
      fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(key.publicKey().raw(),
            fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  const std::string expected = fromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(key.sign(""), expected);
  EXPECT_TRUE(key.publicKey().isValidSignature(expected, ""));
}

TEST(Ed25519Test, SignaturesVerifyOnlyForTheirKeyAndMessage) {
  const auto key = Ed25519PrivateKey::generate();
  const auto other = Ed25519PrivateKey::generate();
  const std::string signature = key.sign("catalog bytes");
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(key.publicKey().isValidSignature(signature, "catalog bytes"));
  EXPECT_FALSE(key.publicKey().isValidSignature(signature, "catalog bytes!"));
  EXPECT_FALSE(other.publicKey().isValidSignature(signature, "catalog bytes"));
  EXPECT_FALSE(key.publicKey().isValidSignature(signature.substr(0, 63), "catalog bytes"));
  EXPECT_FALSE(key.publicKey().isValidSignature(signature + "x", "catalog bytes"));
  EXPECT_FALSE(key.publicKey().isValidSignature("", "catalog bytes"));
  EXPECT_EQ(Ed25519PrivateKey::fromRaw(key.raw()).sign("m"), key.sign("m"));
  EXPECT_EQ(Ed25519PublicKey::fromRaw(key.publicKey().raw()).raw(), key.publicKey().raw());
}

TEST(Ed25519Test, RawKeysOfTheWrongSizeAreRefused) {
  for (std::size_t size : {0, 16, 31, 33, 64}) {
    EXPECT_THROW(Ed25519PublicKey::fromRaw(std::string(size, 'k')), CryptoError) << size;
    EXPECT_THROW(Ed25519PrivateKey::fromRaw(std::string(size, 'k')), CryptoError) << size;
  }
  EXPECT_EQ(test::thrownText<CryptoError>([] { Ed25519PrivateKey::fromRaw(std::string(16, 'k')); }),
            "invalid Ed25519 private key: 16 bytes, expected 32");
}

TEST(P256Test, KeyAgreementIsSymmetricAndGivesTheXCoordinate) {
  const auto a = P256PrivateKey::generate();
  const auto b = P256PrivateKey::generate();
  const std::string ab = a.sharedSecret(b.publicKey());
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab, b.sharedSecret(a.publicKey()));
  const std::string x963 = a.publicKey().x963();
  ASSERT_EQ(x963.size(), 65u);
  EXPECT_EQ(x963[0], '\x04');
  EXPECT_EQ(P256PublicKey::fromX963(x963).x963(), x963);
}

TEST(P256Test, OnlyUncompressedPointsOnTheCurveAreAccepted) {
  const std::string valid = P256PrivateKey::generate().publicKey().x963();
  std::string offCurve = valid;
  offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
  std::string compressed = valid.substr(0, 33);
  compressed[0] = static_cast<char>(0x02 + (static_cast<unsigned char>(valid[64]) & 1));
  std::string hybrid = valid;
  hybrid[0] = 0x06;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"64 bytes", valid.substr(1)},
      {"66 bytes", valid + '\0'},
      {"compressed", compressed},
      {"hybrid", hybrid},
      {"off the curve", offCurve},
      {"all zero", std::string(65, '\0')},
      {"zero point", std::string(1, '\x04') + std::string(64, '\0')},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_THROW(P256PublicKey::fromX963(bytes), CryptoError) << name;
  }
}

class P256PEMTest : public ::testing::Test {
 protected:
  test::TempTree tree;
};

TEST_F(P256PEMTest, ReadsPKCS8AndSEC1KeysOnP256) {
  const std::string pkcs8 =
      test::makeKey(tree, "pkcs8.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  const std::string sec1 = tree.path("sec1.pem");
  test::openssl({"ec", "-in", pkcs8, "-out", sec1});  // the traditional "EC PRIVATE KEY" form
  const std::string sec1Text = test::readFile(sec1);
  ASSERT_NE(sec1Text.find("BEGIN EC PRIVATE KEY"), std::string::npos);
  const auto fromPKCS8 = P256PrivateKey::fromPEM(test::readFile(pkcs8));
  const auto fromSEC1 = P256PrivateKey::fromPEM(sec1Text);
  EXPECT_EQ(fromPKCS8.publicKey().x963(), fromSEC1.publicKey().x963());
  // The public key agrees with the one openssl derives.
  const std::string der = test::openssl({"pkey", "-in", pkcs8, "-pubout", "-outform", "DER"});
  EXPECT_EQ(der.substr(der.size() - 65), fromPKCS8.publicKey().x963());
  // Our own PEM form reads back.
  EXPECT_EQ(P256PrivateKey::fromPEM(fromSEC1.pem()).publicKey().x963(),
            fromSEC1.publicKey().x963());
}

TEST_F(P256PEMTest, RefusesOtherCurvesTypesEncryptedKeysAndGarbage) {
  const std::string p384 =
      test::makeKey(tree, "p384.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"});
  const std::string ed = test::makeKey(tree, "ed.pem", {"-algorithm", "ED25519"});
  const std::string p256 =
      test::makeKey(tree, "p256.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  const std::string encrypted = tree.path("encrypted.pem");
  test::openssl({"pkcs8", "-topk8", "-in", p256, "-out", encrypted, "-passout", "pass:secret"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"P-384", test::readFile(p384)},
      {"Ed25519", test::readFile(ed)},
      {"encrypted", test::readFile(encrypted)},
      {"empty", ""},
      {"garbage", "-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n"},
      {"public key", test::openssl({"pkey", "-in", p256, "-pubout"})},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_THROW(P256PrivateKey::fromPEM(text), CryptoError) << name;
  }
}

// A key file whose public point is not its scalar's own would be listed under a key id it
// cannot open; it is refused where it is read, as openssl's own check refuses it.
TEST_F(P256PEMTest, RefusesAKeyWhosePublicPointIsNotItsOwn) {
  const std::string mismatched = test::makeMismatchedKey(tree, "mismatched.pem");
  // openssl reports the failed check on standard error (its exit status stays 0).
  const auto check = [](const std::string& path) {
    return test::runProcess({"openssl", "ec", "-check", "-noout", "-in", path}).errors;
  };
  EXPECT_NE(check(mismatched).find("EC Key Invalid"), std::string::npos);
  const std::string refusal =
      test::thrownText<CryptoError>([&] { P256PrivateKey::fromPEM(test::readFile(mismatched)); });
  EXPECT_TRUE(refusal.starts_with(
      "invalid PEM private key: its public key does not belong to its private key"))
      << refusal;
  // The same key with its own point (as openssl writes it) is fine.
  const std::string own = tree.path("mismatched.pem.own.key");
  EXPECT_NE(check(own).find("EC Key valid"), std::string::npos) << check(own);
  EXPECT_NO_THROW(P256PrivateKey::fromPEM(test::readFile(own)));
}

// RFC 5869, appendix A.1.
TEST(HKDFTest, MatchesTheRFCVector) {
  const std::string okm = hkdfSHA256(std::string(22, '\x0b'), fromHex("000102030405060708090a0b0c"),
                                     fromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(okm, fromHex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208"
                         "d5b887185865"));
}

// Test cases 13 and 14 of the original GCM paper (McGrew and Viega) (AES-256, zero key and nonce).
TEST(AESGCMTest, MatchesTheKnownVectors) {
  const std::string key(32, '\0'), nonce(12, '\0');
  const auto empty = aesGCM::seal(key, nonce, "", "");
  EXPECT_EQ(empty.ciphertext, "");
  EXPECT_EQ(empty.tag, fromHex("530f8afbc74536b9a963b4f1c4cb738b"));
  const auto block = aesGCM::seal(key, nonce, std::string(16, '\0'), "");
  EXPECT_EQ(block.ciphertext, fromHex("cea7403d4d606b6e074ec5d3baf39d18"));
  EXPECT_EQ(block.tag, fromHex("d0d1c8a799996bf0265b98b5d48ab919"));
}

TEST(AESGCMTest, OpensOnlyWhatWasSealedWithTheSameKeyNonceAndAdditionalData) {
  const std::string key(32, 'k'), nonce(12, 'n');
  const auto sealed = aesGCM::seal(key, nonce, "secret", "aad");
  EXPECT_EQ(aesGCM::open(key, nonce, sealed.ciphertext, sealed.tag, "aad"), "secret");
  std::string badTag = sealed.tag;
  badTag[0] = static_cast<char>(badTag[0] ^ 1);
  std::string badCipher = sealed.ciphertext;
  badCipher[0] = static_cast<char>(badCipher[0] ^ 1);
  EXPECT_THROW(aesGCM::open(key, nonce, sealed.ciphertext, badTag, "aad"), CryptoError);
  EXPECT_THROW(aesGCM::open(key, nonce, badCipher, sealed.tag, "aad"), CryptoError);
  EXPECT_THROW(aesGCM::open(key, nonce, sealed.ciphertext, sealed.tag, "aaD"), CryptoError);
  EXPECT_THROW(aesGCM::open(std::string(32, 'K'), nonce, sealed.ciphertext, sealed.tag, "aad"),
               CryptoError);
  EXPECT_THROW(aesGCM::open(key, nonce, sealed.ciphertext, sealed.tag.substr(1), "aad"),
               CryptoError);
  EXPECT_THROW(aesGCM::seal(std::string(16, 'k'), nonce, "x", ""), CryptoError);
  EXPECT_THROW(aesGCM::seal(key, std::string(16, 'n'), "x", ""), CryptoError);
}

class CertificateTest : public ::testing::Test {
 protected:
  test::TempTree tree;
  std::string der(const std::string& pemPath) {
    return test::openssl({"x509", "-in", pemPath, "-outform", "DER"});
  }
};

TEST_F(CertificateTest, GivesTheUncompressedPointOfAnECKey) {
  const std::string key =
      test::makeKey(tree, "k.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  const std::string cert = test::makeCertificate(tree, "c.pem", key);
  const auto fromDER = Certificate::fromDER(der(cert));
  ASSERT_TRUE(fromDER);
  const auto x963 = fromDER->ecPublicKeyX963();
  ASSERT_TRUE(x963);
  EXPECT_EQ(*x963, P256PrivateKey::fromPEM(test::readFile(key)).publicKey().x963());
  const auto fromPEM = Certificate::fromPEM(test::readFile(cert));
  ASSERT_TRUE(fromPEM);
  EXPECT_EQ(fromPEM->der(), der(cert));
  // A certificate that carries the point compressed still gives the uncompressed form.
  const std::string compressedKey = tree.path("compressed.pem");
  test::openssl({"ec", "-in", key, "-conv_form", "compressed", "-out", compressedKey});
  const std::string compressedCert = test::makeCertificate(tree, "cc.pem", compressedKey);
  const std::string compressedDER = der(compressedCert);
  ASSERT_EQ(compressedDER.find(*x963), std::string::npos);
  const auto compressed = Certificate::fromDER(compressedDER);
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->ecPublicKeyX963(), x963);
}

TEST_F(CertificateTest, OtherKeyTypesAndBadBytesGiveNoValue) {
  const std::string rsa =
      test::makeKey(tree, "rsa.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
  const auto rsaCert = Certificate::fromDER(der(test::makeCertificate(tree, "rsa.crt", rsa)));
  ASSERT_TRUE(rsaCert);
  EXPECT_FALSE(rsaCert->ecPublicKeyX963());
  const std::string ec =
      test::makeKey(tree, "k.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  const std::string good = der(test::makeCertificate(tree, "c.pem", ec));
  EXPECT_FALSE(Certificate::fromDER(""));
  EXPECT_FALSE(Certificate::fromDER("not a certificate"));
  EXPECT_FALSE(Certificate::fromDER(good.substr(0, good.size() - 1)));
  EXPECT_FALSE(Certificate::fromDER(good + '\0'));
  EXPECT_FALSE(Certificate::fromPEM("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"));
}

}  // namespace
}  // namespace tavra::crypto
