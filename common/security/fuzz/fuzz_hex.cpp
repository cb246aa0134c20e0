// libFuzzer target for hexadecimal decoding: any text decodes its leading
// run of digit pairs, and encoding the result gives those digits back in
// lower case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/security/hex.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const security::Bytes bytes = security::HexDecodePrefix(text);

  size_t digits = 0;
  while (digits < text.size() && IsHexDigit(text[digits])) ++digits;
  if (bytes.size() != digits / 2) std::abort();

  std::string expected(text.substr(0, bytes.size() * 2));
  for (char& c : expected) c = Lower(c);
  if (security::HexEncode(bytes) != expected) std::abort();
  return 0;
}
