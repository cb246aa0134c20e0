/*
 * Tests ParseKeyValues' splitting rules and diagnostics, and the two program readers.
 * ReadAssetInfo writes to the plain logger, whose sink each test swaps and then restores;
 * ReadFileInfo prints nothing for malformed lines and can parse text passed directly.
 */
#include "common/registry/line_reader.h"

#include <gtest/gtest.h>

#include "common/base/paths.h"
#include "common/base/plainlog.h"
#include "common/testing/temp_dir.h"

namespace {

using testing_support::TempDir;

// The report lambda captures this, so a copy of this object would still push into the original's
// messages.
struct CollectedStyle {
  std::vector<std::string> messages;
  registry::LineReaderStyle style{[this](const std::string& m) { messages.push_back(m); },
                                  [](const std::string& p) { return p + " - File Not Found"; }, true};
};

// The reported counts mark the edge cases: CRLF text leaves an empty line after its final line
// end, reported once; "server=STAGE" lacks the spaced separator; "PROD = X" keeps only the second
// part; the header "[tenent]" is reported and the later a wins; empty text counts as one empty
// line.
TEST(ParseKeyValues, Rules) {
  struct Case {
    const char* text;
    registry::KeyValues want;
    size_t reported;
  } cases[] = {
      {"server = STAGE\nlocation = US", {{"server", "STAGE"}, {"location", "US"}}, 0},
      {"server = STAGE\r\nlocation = US\r\n", {{"server", "STAGE"}, {"location", "US"}}, 1},
      {"server=STAGE", {}, 1},
      {"server = \"DEV\"", {{"server", "DEV"}}, 0},
      {"server = PROD = X", {{"server", "PROD"}}, 0},
      {"  key  = \" spaced \" ", {{"key ", "spaced"}}, 0},  // a second blank stays in the key
      {"[tenent]\na = 1\na = 2", {{"a", "2"}}, 1},
      {"", {}, 1},
  };
  for (const auto& c : cases) {
    CollectedStyle s;
    EXPECT_EQ(registry::ParseKeyValues(c.text, s.style, "f"), c.want) << c.text;
    EXPECT_EQ(s.messages.size(), c.reported) << c.text;
  }
}

TEST(ParseKeyValues, MalformedLineReportNamesLineAndSource) {
  CollectedStyle s;
  registry::ParseKeyValues("server=STAGE\r", s.style, "/c/serverkey.txt");
  ASSERT_EQ(s.messages.size(), 1u);
  // The message carries the raw line with its carriage return, then a space and the source name.
  EXPECT_EQ(s.messages[0], "E! length of conf is less then one after splitting with = sign server=STAGE\r /c/serverkey.txt");
}

TEST(ReadAssetInfo, MissingFileUsesTheFixedErrorText) {
  std::string logged;
  auto previous = plainlog::SetSink([&](std::string_view line) { logged += line; });
  auto [values, err] = registry::ReadAssetInfo("/no/such/dir/serverkey.txt");
  plainlog::SetSink(previous);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(err.Text(), "assetinfo.conf - File Not Found");
  EXPECT_NE(logged.find("E! File Not Exists : /no/such/dir/serverkey.txt\n"), std::string::npos);
}

TEST(ReadAssetInfo, ReadsFileAndReportsMalformedLinesOnPlainLogger) {
  TempDir dir;
  const std::string path = dir.Write("serverkey.txt", "server = STAGE\nbroken\n");
  std::string logged;
  auto previous = plainlog::SetSink([&](std::string_view line) { logged += line; });
  auto [values, err] = registry::ReadAssetInfo(path);
  plainlog::SetSink(previous);
  EXPECT_FALSE(err);
  EXPECT_EQ(values, (registry::KeyValues{{"server", "STAGE"}}));
  EXPECT_NE(logged.find("splitting with = sign broken " + path), std::string::npos);
}

// A directory passes the existence check but cannot be read as a file, so a read error and an E!
// line come back rather than the missing-file text.
TEST(ReadAssetInfo, FolderInsteadOfFileIsAReadError) {
  TempDir dir;
  std::string logged;
  auto previous = plainlog::SetSink([&](std::string_view line) { logged += line; });
  auto [values, err] = registry::ReadAssetInfo(paths::ToUtf8(dir.path()));
  plainlog::SetSink(previous);
  EXPECT_TRUE(err);
  EXPECT_TRUE(values.empty());
  EXPECT_NE(logged.find("E! "), std::string::npos);
}

// The missing-file text names the path asked for; in the text case the header and "bad" have no "
// = " and are dropped silently, and the url line's leading blanks are trimmed.
TEST(ReadFileInfo, WindowVariant) {
  TempDir dir;
  auto [missing, err] = registry::ReadFileInfo(dir.Child("serverkey.txt"), true);
  EXPECT_EQ(err.Text(), dir.Child("serverkey.txt") + " - File Not Found");

  ::testing::internal::CaptureStdout();
  auto [from_text, text_err] = registry::ReadFileInfo("[ticket]\n  url = \"u\"\nbad", false);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(text_err);
  EXPECT_EQ(from_text, (registry::KeyValues{{"url", "u"}}));
  EXPECT_EQ(printed, "");  // malformed lines are skipped silently
}

TEST(IsFileExists, StatusReadable) {
  TempDir dir;
  EXPECT_TRUE(registry::isFileExists(dir.Write("f", "")));
  // A directory counts as existing, since only its status is read.
  EXPECT_TRUE(registry::isFileExists(paths::ToUtf8(dir.path())));
  EXPECT_FALSE(registry::isFileExists(dir.Child("missing")));
}

}  // namespace
