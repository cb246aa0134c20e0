#include "common/config/duration.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Syntax) {
  struct Case {
    const char* in;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"0", 0ns},          {"900s", 900s},       {"10s", 10s},       {"1.5s", 1500ms},
      {"2h45m", 165min},   {"-1.5h", -90min},    {"+3ms", 3ms},      {"1us", 1us},
      {"1\xC2\xB5s", 1us}, {"300ms1ns", 300ms + 1ns},  {".5s", 500ms}, {"5.s", 5s},
      {"", std::nullopt},  {"10", std::nullopt}, {"s", std::nullopt}, {"1x", std::nullopt},
      {".s", std::nullopt}, {"-", std::nullopt}, {"9999999999h", std::nullopt},
      // The whole signed 64-bit range, and one past either end.
      {"-9223372036854775808ns", std::chrono::nanoseconds(INT64_MIN)},
      {"9223372036854775807ns", std::chrono::nanoseconds(INT64_MAX)},
      {"-9223372036854775809ns", std::nullopt}, {"9223372036854775808ns", std::nullopt},
      {"-2562047h47m16.854775808s", std::chrono::nanoseconds(INT64_MIN)},
      {"2562047h47m16.854775808s", std::nullopt},
      {"5124096h", std::nullopt},  // hours whose nanoseconds wrap around 2^64 to a small count
  };
  for (const auto& c : cases) EXPECT_EQ(config::ParseDuration(c.in), c.want) << c.in;
}

TEST(DurationUnmarshalTOML, SourceForms) {
  struct Case {
    const char* source;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"\"900s\"", 900s},       // basic string, with its quotes
      {"'900s'", 900s},         // literal string: single quotes trimmed
      {"900", 900s},            // bare integer: seconds
      {"1.5", 1s},              // bare number: whole seconds, cut toward zero
      {"-1.9", -1s},
      {"\"10\"", 0s},           // quoted, but no unit
      {"\"\"", 0s},
      {"true", 0s},
      {"99999999999999999", 0s},  // seconds beyond the nanosecond range
  };
  for (const auto& c : cases) {
    config::Duration d{12345};
    EXPECT_FALSE(d.UnmarshalTOML(c.source));
    EXPECT_EQ(d.Span(), c.want) << c.source;
  }
}

}  // namespace
