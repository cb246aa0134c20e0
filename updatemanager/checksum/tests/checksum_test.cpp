/*
 * Tests the MD5 helpers against fixed digests, read failures, exact comparison and the logging of
 * a missing file. Each test writes its files into a temporary directory. The CheckMD5Sum fixture
 * captures console log lines, so a test can check both what is logged and that nothing is.
 */
#include "updatemanager/checksum/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"

namespace {

// 5 MiB and a few bytes of a repeating pattern: many full buffers and a
// short final read.
std::string LargeContent() {
  // 5*1024*1024+17 = 5242897 bytes: 80 full 64 KiB buffers, then a 17-byte read.
  std::string s(5 * 1024 * 1024 + 17, '\0');
  // i*31+7 kept to one byte varies the content, so misplaced or skipped chunks change the digest.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(static_cast<std::uint8_t>(i * 31 + 7));
  return s;
}

TEST(HashFileMD5, KnownDigests) {
  testing_support::TempDir dir;
  const struct {
    const char* name;
    std::string content;
    const char* md5;
  } cases[] = {
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"large", LargeContent(), "0a523039caaa68cafa7767c6e1e5a786"},
  };
  for (const auto& c : cases) {
    auto [sum, err] = config::hashFileMD5(dir.Write(c.name, c.content));
    EXPECT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(sum, c.md5) << c.name;
  }
}

TEST(HashFileMD5, UnreadableFileIsAnError) {
  testing_support::TempDir dir;
  // A name that does not exist and an empty child name must both fail, with an empty sum.
  for (const std::string& path : {dir.Child("missing.zip"), dir.Child("")}) {
    auto [sum, err] = config::hashFileMD5(path);
    EXPECT_TRUE(err) << path;
    EXPECT_EQ(sum, "") << path;
  }
}

struct CheckMD5SumTest : ::testing::Test {
  testing_support::TempDir dir;
  testing_support::ScopedLogCapture log{testing_support::ScopedLogCapture::Lines::kConsole};
};

TEST_F(CheckMD5SumTest, ComparisonIsExact) {
  const std::string file = dir.Write("patch.zip", "abc");
  const struct {
    const char* expected;
    bool equal;
  } cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", true},   {"900150983CD24FB0D6963F7D28E17F72", false},
      {" 900150983cd24fb0d6963f7d28e17f72", false}, {"900150983cd24fb0d6963f7d28e17f72\n", false},
      {"900150983cd24fb0d6963f7d28e17f7", false},   {"", false},
  };
  for (const auto& c : cases) {
    auto [equal, err] = config::CheckMD5Sum(file, c.expected);
    // A mismatch is a false result, not an error.
    EXPECT_FALSE(err) << c.expected;
    EXPECT_EQ(equal, c.equal) << '"' << c.expected << '"';
  }
  // Hashing that succeeds logs nothing, whether the sums match or not.
  EXPECT_EQ(log.text(), "");
}

TEST_F(CheckMD5SumTest, MissingFileIsLoggedAndReported) {
  const std::string file = dir.Child("patch_1.zip");
  auto [equal, err] = config::CheckMD5Sum(file, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(equal);
  EXPECT_EQ(err.Text(), "Error while checking MD5Sum");
  // Matched as a substring, since the text after the wrapped open error's colon is not compared.
  const std::string line = "E! Error while getting MD5Sum for the file " + file + " open " + file + ": ";
  EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
}

}  // namespace
