/*
 * Checks Decrypt against fixed vectors made by a separate tool, in lower and upper case for both
 * data and key. It checks that each failure gives its exact message and an empty result, and that
 * an unpaired last hex digit is ignored. It also checks that Encrypt output decrypts again and
 * differs on each call.
 */
#include <gtest/gtest.h>

#include "common/base/strings.h"
#include "common/security/hex.h"
#include "common/security/machine_key.h"

namespace {

// Made by Node's crypto module (testdata/make_vectors.js), not by our code.
struct Vector {
  const char* key;
  const char* plaintext;
  const char* encrypted;
};
// Each encrypted value is 24 hex digits of nonce, then the ciphertext, then 32 hex digits of tag.
// For example, the first vector is 74 digits: 24 + 18 (nine bytes for "123456789") + 32. Keys of
// 32 hex digits give 16 bytes and the last key gives 32 bytes.
constexpr Vector kVectors[] = {
    {"0123456789abcdef0123456789abcdef", "123456789",
     "000102030405060708090a0b66dbdf4f98db12dcd87c314f20a178766df62b13bac2a25b92"},
    {"0123456789abcdef0123456789abcdef", "", "a0a1a2a3a4a5a6a7a8a9aaabc4a950b8df572f33abd19b4029cce9bb"},
    {"616162623a63633a64643a65653a6666", "asset-token-Zq9",
     "0f0e0d0c0b0a090807060504f49bc2defa2cda9e414a4523615ae6a3c2914962b57c7dacfc62d9da4eecdd"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "-42",
     "ffeeddccbbaa998877665544f3723a6c41480565da8bd9077ac74051575c73"},
};

TEST(Decrypt, IndependentVectorsInEitherCase) {
  for (const Vector& v : kVectors) {
    for (const std::string& data : {std::string(v.encrypted), strings::ToUpperAscii(v.encrypted)}) {
      auto [plain, err] = security::Decrypt(data, v.key);
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(plain, v.plaintext);
    }
    // Hex decoding of the key ignores case as well.
    auto [plain, err] = security::Decrypt(v.encrypted, strings::ToUpperAscii(v.key));
    EXPECT_EQ(plain, v.plaintext);
  }
  EXPECT_EQ(std::string(kVectors[1].encrypted).size(), 56u);  // nonce and tag only: the empty text
}

TEST(Decrypt, Failures) {
  const Vector& v = kVectors[0];
  std::string stray = v.encrypted;
  stray[40] = 'x';  // decoding stops here, so the tag no longer matches
  std::string flipped = v.encrypted;
  // Changing the last hex digit alters the tag, so authentication must fail.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  // Key sizes are counted in decoded bytes. An empty key gives 0 bytes, 30 digits give 15 bytes,
  // and a 'z' at position 16 stops decoding after 8 bytes.
  struct Case {
    std::string data, key, error;
  } cases[] = {
      {stray, v.key, "cipher: message authentication failed"},
      {flipped, v.key, "cipher: message authentication failed"},
      {v.encrypted, kVectors[3].key, "cipher: message authentication failed"},  // another machine's key
      {"000102030405", v.key, "cipher: message authentication failed"},       // shorter than the nonce
      {"", v.key, "cipher: message authentication failed"},
      {std::string(v.encrypted).substr(0, 40), v.key, "cipher: message authentication failed"},  // shorter than the tag
      {v.encrypted, "", "crypto/aes: invalid key size 0"},
      {v.encrypted, "0123456789abcdef0123456789abcd", "crypto/aes: invalid key size 15"},
      {v.encrypted, "0123456789abcdefz123456789abcdef", "crypto/aes: invalid key size 8"},
  };
  for (const auto& c : cases) {
    auto [plain, err] = security::Decrypt(c.data, c.key);
    EXPECT_EQ(err.Text(), c.error) << c.data << " / " << c.key;
    // Every failure returns empty text, never partial plaintext.
    EXPECT_EQ(plain, "");
  }
}

TEST(Decrypt, OddFinalDigitIsDropped) {
  const Vector& v = kVectors[0];
  // 75 data digits and 33 key digits: the lone last digit of each is dropped, leaving the original
  // 74 and 32.
  auto [plain, err] = security::Decrypt(std::string(v.encrypted) + "7", std::string(v.key) + "f");
  EXPECT_FALSE(err);
  EXPECT_EQ(plain, v.plaintext);
}

TEST(Encrypt, RoundTripsWithFreshNonces) {
  const std::string key = kVectors[2].key;
  auto [a, err_a] = security::Encrypt("12345", key);
  auto [b, err_b] = security::Encrypt("12345", key);
  ASSERT_FALSE(err_a);
  ASSERT_FALSE(err_b);
  // Each call draws a fresh random nonce, so the same text and key give different output.
  EXPECT_NE(a, b);
  EXPECT_EQ(security::Decrypt(a, key).first, "12345");
  EXPECT_EQ(security::Decrypt(b, key).first, "12345");
}

}  // namespace
