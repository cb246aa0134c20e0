#include "common/tls/pem.h"

#include <gtest/gtest.h>

namespace {

TEST(PemDecodeAll, KeepsWellFormedBlocksInOrder) {
  const std::string text =
      "junk before\n"
      "-----BEGIN CERTIFICATE-----\r\nAAEC\r\n-----END CERTIFICATE-----\r\n"
      "-----BEGIN CERTIFICATE-----\n!!notbase64\n-----END CERTIFICATE-----\n"
      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES\n\nAw==\n-----END RSA PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\nBAU=\n-----END OTHER-----\n";
  const auto blocks = tls::pem::DecodeAll(text);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, "CERTIFICATE");
  EXPECT_EQ(blocks[0].bytes, std::string("\x00\x01\x02", 3));
  EXPECT_FALSE(blocks[0].has_headers);
  EXPECT_EQ(blocks[1].type, "RSA PRIVATE KEY");
  EXPECT_TRUE(blocks[1].has_headers);
  EXPECT_EQ(blocks[1].bytes, "\x03");
}

// PKCS#8 wrapping of an EC key and the SEC1 key inside it, built by hand.
TEST(KeyStructures, PKCS8AndSEC1) {
  using namespace std::string_literals;
  const std::string sec1 = "\x30\x0e\x02\x01\x01\x04\x02\xaa\xbb\xa1\x05\x03\x03\x00\x04\x01"s;
  const std::string alg = "\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"s;
  const std::string body = "\x02\x01\x00"s + alg + "\x04"s + static_cast<char>(sec1.size()) + sec1;
  const std::string pkcs8 = "\x30"s + static_cast<char>(body.size()) + body;

  auto info = tls::der::ParsePKCS8(pkcs8);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, tls::der::KeyKind::kEC);
  EXPECT_EQ(info->curve_oid, tls::der::kOidP256);
  EXPECT_EQ(tls::der::CurveFieldBytes(info->curve_oid), 32u);
  auto key = tls::der::ParseSEC1(info->inner);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->d, "\xaa\xbb"s);
  EXPECT_EQ(key->public_point, "\x04\x01"s);
  EXPECT_TRUE(key->curve_oid.empty());

  EXPECT_FALSE(tls::der::ParsePKCS8(pkcs8.substr(0, pkcs8.size() - 1))) << "truncated";
  EXPECT_FALSE(tls::der::ParseSEC1("\x30\x03\x02\x01\x02"s)) << "wrong version";
}

}  // namespace
