// PEM blocks and the few DER structures of private keys that the platform
// loaders need. Portable, so every platform reads files the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tls::pem {

struct Block {
  std::string type;         // "CERTIFICATE", "RSA PRIVATE KEY" ...
  bool has_headers = false;  // "Proc-Type: ..." lines (encrypted keys)
  std::string bytes;        // the decoded DER
};

// Every well-formed block of the text, in order; malformed blocks (bad
// base64, missing end line) are skipped.
std::vector<Block> DecodeAll(std::string_view text);

// Standard base64 with padding, white space ignored; nullopt when invalid.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tls::pem

namespace tls::der {

// One tag-length-value element; content points into the parsed input.
struct Element {
  unsigned char tag = 0;
  std::string_view content;
};

// Reads one element from the front of in and advances in past it.
bool Read(std::string_view& in, Element& out);

enum class KeyKind { kUnknown, kRSA, kEC };

// PKCS#8 PrivateKeyInfo: the algorithm, its curve (content of the OID, for
// EC keys) and the inner key (PKCS#1 for RSA, SEC1 for EC).
struct PrivateKeyInfo {
  KeyKind kind = KeyKind::kUnknown;
  std::string_view curve_oid;
  std::string_view inner;
};
std::optional<PrivateKeyInfo> ParsePKCS8(std::string_view der);

// SEC1 ECPrivateKey: the private scalar and, when present, the curve (OID
// content) and the public point (uncompressed 04|X|Y).
struct ECPrivateKey {
  std::string_view d;
  std::string_view curve_oid;
  std::string_view public_point;
};
std::optional<ECPrivateKey> ParseSEC1(std::string_view der);

// OID contents of the named curves the loaders know; field size in bytes,
// 0 for an unknown curve.
std::size_t CurveFieldBytes(std::string_view curve_oid);
inline constexpr std::string_view kOidP256{"\x2a\x86\x48\xce\x3d\x03\x01\x07", 8};
inline constexpr std::string_view kOidP384{"\x2b\x81\x04\x00\x22", 5};
inline constexpr std::string_view kOidP521{"\x2b\x81\x04\x00\x23", 5};

}  // namespace tls::der
