/*
 * Reads PEM text into typed DER blocks and walks the few DER private-key structures the platform
 * loaders need. DecodeAll scans line by line for matching BEGIN and END lines, collects the body,
 * and decodes it with Base64Decode. Malformed blocks are dropped and scanning continues. Read
 * splits off one tag-length-value element, and ParsePKCS8 and ParseSEC1 step through a key's
 * fields with it.
 */
#include "common/tls/pem.h"

#include <cstdint>

#include "common/base/strings.h"

namespace tls::pem {

// Each character adds 6 bits, and a byte is emitted once 8 bits are pending. For "TWE=", T and W
// yield 0x4D ('M'), E yields 0x61 ('a') with 2 bits left over, and the '=' counts as padding.
std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  int pad = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++pad; continue; }
    else if (strings::IsSpace(c)) continue;
    else return std::nullopt;
    // Any data character after an '=' makes the whole input invalid.
    if (pad > 0) return std::nullopt;  // data after padding
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Six or more leftover bits means a lone trailing character that cannot form a byte, such as a
  // fifth character. Padding is only checked to be at most two characters.
  if (pad > 2 || bits >= 6) return std::nullopt;
  return out;
}

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

// The function advances rest past the newline; a last line without a newline consumes the rest.
// Trailing CR, spaces and tabs are trimmed, so CRLF files and stray blanks still match the END
// line.
std::string_view NextLine(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<Block> DecodeAll(std::string_view text) {
  std::vector<Block> blocks;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = NextLine(rest);
    // The size check rejects lines where the two markers overlap, such as "-----BEGIN ---". An
    // exact "-----BEGIN -----" passes and yields an empty type.
    if (!line.starts_with(kBegin) || !line.ends_with(kDashes) || line.size() < kBegin.size() + kDashes.size()) continue;
    Block block;
    block.type = std::string(line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size()));
    // The END line must repeat the BEGIN type exactly, after trimming.
    const std::string end = "-----END " + block.type + "-----";
    std::string body;
    bool in_headers = true;
    bool ended = false;
    std::string_view after = rest;
    while (!after.empty()) {
      std::string_view l = NextLine(after);
      if (l == end) {
        ended = true;
        break;
      }
      // Lines with a colon count as headers only until the first body line. A blank line after the
      // headers ends the header section; later colons are body text.
      if (in_headers && l.find(':') != std::string_view::npos) {
        block.has_headers = true;
        continue;
      }
      if (in_headers && l.empty() && block.has_headers) {
        in_headers = false;
        continue;
      }
      in_headers = false;
      body.append(l);
    }
    if (!ended) continue;  // look for the next BEGIN line after this one
    rest = after;
    auto bytes = Base64Decode(body);
    // A body that is not valid base64 drops just this block. Scanning already continues after its
    // END line.
    if (!bytes) continue;
    block.bytes = std::move(*bytes);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace tls::pem

namespace tls::der {

namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kBitString = 0x03;
constexpr std::string_view kOidRSA{"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9};
constexpr std::string_view kOidECPublicKey{"\x2a\x86\x48\xce\x3d\x02\x01", 7};

bool ReadTagged(std::string_view& in, unsigned char tag, std::string_view& content) {
  Element e;
  if (!Read(in, e) || e.tag != tag) return false;
  content = e.content;
  return true;
}

}  // namespace

// The element is read with a one-byte tag and a short or long-form length of up to four bytes. For
// 30 82 01 00, the length is 256 and the header 4 bytes. On success, in is advanced past the
// element.
bool Read(std::string_view& in, Element& out) {
  if (in.size() < 2) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  out.tag = p[0];
  if ((out.tag & 0x1f) == 0x1f) return false;  // multi-byte tags are not used here
  size_t len = p[1];
  size_t header = 2;
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    if (n == 0 || n > 4 || in.size() < 2 + n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | p[2 + i];
    header += n;
  }
  // Subtracting avoids overflowing header + len. The earlier checks make in.size() at least
  // header.
  if (len > in.size() - header) return false;
  out.content = in.substr(header, len);
  in.remove_prefix(header + len);
  return true;
}

// The expected layout is SEQUENCE{INTEGER version, SEQUENCE{OID, parameters}, OCTET STRING key}.
// The version value and any trailing attributes are ignored, and kind is set only for the two
// known OIDs.
std::optional<PrivateKeyInfo> ParsePKCS8(std::string_view der) {
  std::string_view seq, version, alg, oid, key;
  if (!ReadTagged(der, kSequence, seq)) return std::nullopt;
  if (!ReadTagged(seq, kInteger, version) || !ReadTagged(seq, kSequence, alg)) return std::nullopt;
  if (!ReadTagged(alg, kOid, oid) || !ReadTagged(seq, kOctetString, key)) return std::nullopt;
  PrivateKeyInfo info;
  info.inner = key;
  if (oid == kOidRSA) {
    info.kind = KeyKind::kRSA;
  } else if (oid == kOidECPublicKey) {
    info.kind = KeyKind::kEC;
    std::string_view curve;
    // An EC key must name its curve in the algorithm parameters, or the parse fails.
    if (!ReadTagged(alg, kOid, curve)) return std::nullopt;
    info.curve_oid = curve;
  }
  return info;
}

std::optional<ECPrivateKey> ParseSEC1(std::string_view der) {
  std::string_view seq, version, d;
  if (!ReadTagged(der, kSequence, seq)) return std::nullopt;
  // The version must be exactly the single byte 1, which also keeps PKCS#1 keys (version 0) from
  // parsing here.
  if (!ReadTagged(seq, kInteger, version) || version != std::string_view("\x01", 1)) return std::nullopt;
  if (!ReadTagged(seq, kOctetString, d)) return std::nullopt;
  ECPrivateKey key;
  key.d = d;
  // The optional [0] element gives the curve OID and [1] the public key. The BIT STRING's leading
  // unused-bits byte must be zero and is dropped, and other tags are skipped.
  while (!seq.empty()) {
    Element e;
    if (!Read(seq, e)) return std::nullopt;
    std::string_view inner = e.content;
    if (e.tag == 0xa0) {
      if (!ReadTagged(inner, kOid, key.curve_oid)) return std::nullopt;
    } else if (e.tag == 0xa1) {
      std::string_view bits;
      if (!ReadTagged(inner, kBitString, bits) || bits.empty() || bits[0] != 0) return std::nullopt;
      key.public_point = bits.substr(1);
    }
  }
  return key;
}

// The sizes are field lengths in bytes, rounded up from bits: P-521 needs 66 bytes. Unknown curves
// give 0.
std::size_t CurveFieldBytes(std::string_view curve_oid) {
  if (curve_oid == kOidP256) return 32;
  if (curve_oid == kOidP384) return 48;
  if (curve_oid == kOidP521) return 66;
  return 0;
}

}  // namespace tls::der
