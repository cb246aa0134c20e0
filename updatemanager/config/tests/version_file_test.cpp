#include <gtest/gtest.h>

#include "base/log.h"
#include "base/paths.h"
#include "config/config.h"
#include "testing/temp_dir.h"

namespace {

class LogCapture : public logging::Output {
 public:
  base::Error Write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

struct VersionFile : ::testing::Test {
  VersionFile() { logging::Std().SetOutput(log); }
  ~VersionFile() override { logging::Std().SetOutput(logging::StderrOutput()); }
  std::string Write(const std::string& content) { return dir.Write("updateVersion.conf", content); }
  testing_support::TempDir dir;
  std::shared_ptr<LogCapture> log = std::make_shared<LogCapture>();
};

TEST_F(VersionFile, Contents) {
  struct Case {
    const char* content;
    std::int64_t version;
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
  EXPECT_EQ(log->text, "");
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
    log->text.clear();
    config::Config conf;
    EXPECT_EQ(conf.GetUpgradeVersion(Write(c.content)).Text(), c.error);
    EXPECT_EQ(conf.Version, 0);
    EXPECT_NE(log->text.find("E! Unable to parse version\n"), std::string::npos);
  }
}

TEST_F(VersionFile, MissingFile) {
  config::Config conf;
  const base::Error err = conf.GetUpgradeVersion(dir.Child("absent.conf"));
  EXPECT_TRUE(err);
  EXPECT_NE(log->text.find("E! [updateManager] unable to parse build version " + err.Text()), std::string::npos);
}

}  // namespace
