#include "common/base/strings.h"

#include <gtest/gtest.h>

namespace {

using V = std::vector<std::string>;

TEST(Strings, SplitKeepsEveryPiece) {
  EXPECT_EQ(strings::Split("", "\n"), V{""});
  EXPECT_EQ(strings::Split("a\n", "\n"), (V{"a", ""}));
  EXPECT_EQ(strings::Split("server = PROD = X", " = "), (V{"server", "PROD", "X"}));
  EXPECT_EQ(strings::Fields(" 1234 \t upgrade\r\n"), (V{"1234", "upgrade"}));
  EXPECT_EQ(strings::Fields(" \n"), V{});
}

TEST(Strings, RedactedURLHidesOnlyThePassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:secret@host/p", "http://user:***@host/p"},
      {"https://user:s%40c:r@host:8/p?a@b", "https://user:***@host:8/p?a@b"},
      {"http://user@host/", "http://user@host/"},
      {"http://host:80/x:y@z", "http://host:80/x:y@z"},
      {"no scheme", "no scheme"},
      // Proxy addresses are often written without a scheme.
      {"user:secret@proxy:3128", "user:***@proxy:3128"},
      {"proxy:3128", "proxy:3128"},
      {"ftp://u:p@ss@proxy:1", "ftp://u:***@proxy:1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(strings::RedactedURL(in), want) << in;
}

TEST(Strings, ParseInt64) {
  struct Case {
    const char* in;
    std::int64_t want;
    const char* err;
  } cases[] = {
      {"1234", 1234, nullptr},
      {"-7", -7, nullptr},
      {"+7", 7, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"12a", 0, "strconv.ParseInt: parsing \"12a\": invalid syntax"},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
  };
  for (const auto& c : cases) {
    auto [v, err] = strings::ParseInt64(c.in);
    if (c.err) {
      EXPECT_EQ(err.Text(), c.err);
    } else {
      EXPECT_FALSE(err) << c.in;
      EXPECT_EQ(v, c.want);
    }
  }
}

}  // namespace
