// Hexadecimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace security {

using Bytes = std::vector<std::uint8_t>;

// Lower-case hexadecimal digits of the bytes.
std::string HexEncode(const std::uint8_t* data, size_t size);
std::string HexEncode(const Bytes& bytes);

// Decodes digits of either case, two per byte. Decoding stops at the first
// character that is not a hexadecimal digit, and an odd final digit is
// dropped; what was decoded up to there is the result.
Bytes HexDecodePrefix(std::string_view text);

}  // namespace security
