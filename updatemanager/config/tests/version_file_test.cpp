/*
 * Checks Config::GetUpgradeVersion against version files written into a temporary directory. It
 * covers the version number and upgrade flag set from good content, the error text and log line
 * for content that does not parse, and the log line for a missing file. The fixture captures the
 * log, so each test can check what the parser logged as well as what it returned.
 */
#include <gtest/gtest.h>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "updatemanager/config/config.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"

namespace {

struct VersionFile : ::testing::Test {
  // Every case writes the same file name, updateVersion.conf, and the returned value is what
  // GetUpgradeVersion is given as the file to read.
  std::string Write(const std::string& content) { return dir.Write("updateVersion.conf", content); }
  testing_support::TempDir dir;
  testing_support::ScopedLogCapture log;
};

TEST_F(VersionFile, Contents) {
  struct Case {
    const char* content;
    std::int64_t version;
    // Only a missing second word or the exact lowercase word upgrade sets IsUpgrade, so "revert"
    // and "Upgrade" both give false; leading whitespace, CR/LF, tabs and trailing words are
    // tolerated, and a negative version is accepted.
    bool upgrade;
  } cases[] = {
      {"1234", 1234, true},
      {"1234 upgrade", 1234, true},
      {" 1234\r\n\tupgrade extra\n", 1234, true},
      {"1234 revert", 1234, false},
      {"1234 Upgrade", 1234, false},
      {"-5", -5, true},
  };
  for (const auto& c : cases) {
    config::Config conf;
    EXPECT_FALSE(conf.GetUpgradeVersion(Write(c.content))) << c.content;
    EXPECT_EQ(conf.Version, c.version);
    EXPECT_EQ(conf.IsUpgrade, c.upgrade);
  }
  // Successful parses log nothing at all.
  EXPECT_EQ(log.text(), "");
}

TEST_F(VersionFile, Failures) {
  struct Case {
    const char* content;
    const char* error;
  } cases[] = {
      {"abc", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {" \r\n", "strconv.ParseInt: parsing \"\": invalid syntax"},
  };
  for (const auto& c : cases) {
    // Cleared per case so that the find below sees only this case's output.
    log.clear();
    config::Config conf;
    // Whitespace-only content reports the same empty-string error as empty content, so the text is
    // trimmed before the number is parsed.
    EXPECT_EQ(conf.GetUpgradeVersion(Write(c.content)).Text(), c.error);
    EXPECT_EQ(conf.Version, 0);
    EXPECT_NE(log.text().find("E! Unable to parse version|"), std::string::npos);
  }
}

TEST_F(VersionFile, MissingFile) {
  config::Config conf;
  const base::Error err = conf.GetUpgradeVersion(dir.Child("absent.conf"));
  EXPECT_TRUE(err);
  // The logged line carries the updateManager prefix followed by the returned error's text.
  EXPECT_NE(log.text().find("E! [updateManager] unable to parse build version " + err.Text()), std::string::npos);
}

}  // namespace
