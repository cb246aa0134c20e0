/*
 * Converts bytes to lower-case hexadecimal and back. Decoding reads digit pairs and stops at the
 * first pair that contains a non-digit.
 */
#include "common/security/hex.h"

namespace security {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(const std::uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so 0xA7 gives "a7".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return out;
}

std::string HexEncode(const Bytes& bytes) { return HexEncode(bytes.data(), bytes.size()); }

Bytes HexDecodePrefix(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  // The i + 1 < size bound stops before a lone final digit: "abc" decodes to the single byte 0xab.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = DigitValue(text[i]);
    const int lo = DigitValue(text[i + 1]);
    // A bad digit in either position drops the whole pair, so "a1zz" gives one byte.
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace security
