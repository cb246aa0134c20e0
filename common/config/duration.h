// Time spans of the configuration, as counts of nanoseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace config {

// "300ms", "-1.5h", "2h45m", "0": decimal numbers with optional fractions,
// each followed by a unit (ns, us, µs, ms, s, m, h), with an optional sign.
// nullopt when the text is not such a duration or does not fit 64 bits.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);

struct Duration {
  std::int64_t Duration = 0;  // nanoseconds

  std::chrono::nanoseconds Span() const { return std::chrono::nanoseconds(Duration); }

  // Decodes the source text of a TOML value (a string comes with its
  // quotes): a duration, a quoted duration, whole seconds as an integer, or
  // seconds as a number with the fraction cut off; anything else is zero.
  // Never fails.
  base::Error UnmarshalTOML(std::string_view source);
};

// "{15m0s}", the record's default text.
std::string ToText(const Duration& d);

}  // namespace config
