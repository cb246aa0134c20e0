#include "common/base/text.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace {

using namespace std::chrono_literals;

TEST(Sprintf, Verbs) {
  const base::Error err = base::Error::Wrap("open x: ", base::Error::New("denied"));
  struct Case {
    std::string got, want;
  } cases[] = {
      {text::Sprintf("%s: invalid configuration", "a.conf"), "a.conf: invalid configuration"},
      {text::Sprintf("status code: %d", 404), "status code: 404"},
      {text::Sprintf("%v|%v|%v", 7, true, err), "7|true|open x: denied"},
      {text::Sprintf("could not read certificate %q: %v", "C:\\a \"b\"", err),
       "could not read certificate \"C:\\\\a \\\"b\\\"\": open x: denied"},
      {text::Sprintf("%q", "tab\there\x01\xff"), "\"tab\\there\\x01\\xff\""},
      {text::Sprintf("%q", "caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {text::Sprintf("100%%"), "100%"},
      {text::Sprintf("%d", "x"), "%!d(string=x)"},
      {text::Sprintf("%s %s", "only"), "only %!s(MISSING)"},
      {text::Sprintf("%s", "a", 2), "a%!(EXTRA int=2)"},
      {text::Sprintf("%v", base::Error()), "<nil>"},
      {text::Sprintf("%v %d", 900s, std::chrono::nanoseconds(5)), "15m0s 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Join, AlwaysOneBlankBetweenOperands) {
  EXPECT_EQ(text::Join("E! [tovrin] Unable to get serverkey.txt ", base::Error::New("x")),
            "E! [tovrin] Unable to get serverkey.txt  x");
  EXPECT_EQ(text::Join("I! calling runAgent ", base::Error()), "I! calling runAgent  <nil>");
  EXPECT_EQ(text::Join("a", 1, false, 2.5), "a 1 false 2.5");
}

TEST(ToString, MapsAndSequences) {
  std::map<std::string, std::string> m{{"server", "PROD"}, {"location", "US"}};
  EXPECT_EQ(text::ToString(m), "map[location:US server:PROD]");
  EXPECT_EQ(text::ToString(std::map<std::string, std::string>{}), "map[]");
  EXPECT_EQ(text::ToString(std::vector<std::string>{"a", "", "b"}), "[a  b]");
}

TEST(DurationString, Forms) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},          {1ns, "1ns"},      {1500ns, "1.5\xC2\xB5s"}, {500ms, "500ms"},
      {1500ms, "1.5s"},     {10s, "10s"},      {900s, "15m0s"},          {3600s, "1h0m0s"},
      {3723s, "1h2m3s"},    {-90s, "-1m30s"},  {100h, "100h0m0s"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::DurationString(c.d), c.want) << c.d.count();
}

TEST(Unquote, Literals) {
  EXPECT_EQ(text::Unquote("\"10s\""), "10s");
  EXPECT_EQ(text::Unquote("`raw\\n`"), "raw\\n");
  EXPECT_EQ(text::Unquote("\"a\\tb\\u00e9\""), "a\tb\xC3\xA9");
  EXPECT_EQ(text::Unquote("\"unterminated"), std::nullopt);
  EXPECT_EQ(text::Unquote("\"a\"b\""), std::nullopt);
  EXPECT_EQ(text::Unquote("plain"), std::nullopt);
  EXPECT_EQ(text::Unquote("\"bad\\q\""), std::nullopt);
  EXPECT_EQ(text::Unquote("\"\\101\\x42\""), "AB");
  EXPECT_EQ(text::Unquote("\"\\400\""), std::nullopt) << "an octal escape names one byte";
  EXPECT_EQ(text::Unquote("\"\\ud800\""), std::nullopt) << "a surrogate is no character";
}

TEST(FloatString, ShortestForm) {
  EXPECT_EQ(text::FloatString(1.5), "1.5");
  EXPECT_EQ(text::FloatString(100), "100");
  EXPECT_EQ(text::FloatString(1e21), "1e+21");
  EXPECT_EQ(text::FloatString(0.00001), "1e-05");
}

TEST(FloatString, InfinitiesAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* want;
  } cases[] = {
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-0.0, "-0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::FloatString(c.value), c.want);
    EXPECT_EQ(text::Sprintf("[%v]", c.value), std::string("[") + c.want + "]");
  }
}

TEST(ValidUtf8, EachBadByteBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r + r},                   // a sequence cut short
      {"\xC0\xAF", r + r},                   // overlong form of '/'
      {"\xED\xA0\x80", r + r + r},          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80" "x", r + r + r + r + "x"},  // beyond U+10FFFF
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::ValidUtf8(c.in), c.want) << text::Quote(c.in);
    EXPECT_EQ(text::IsValidUtf8(c.in), c.in == c.want) << text::Quote(c.in);
  }
}

TEST(StatusCode, EightLowerCaseHexDigits) {
  EXPECT_EQ(text::StatusCode(0), "0x00000000");
  EXPECT_EQ(text::StatusCode(0x8009030eU), "0x8009030e");
  EXPECT_EQ(text::StatusCode(static_cast<std::uint32_t>(-1073741811)), "0xc000000d");  // a negative NTSTATUS
  EXPECT_EQ(text::StatusCode(0x57), "0x00000057");
}

}  // namespace
