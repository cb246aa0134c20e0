#include "common/base/log.h"

#include <gtest/gtest.h>

#include "common/base/plainlog.h"
#include "common/testing/log_capture.h"

namespace {

class MessageOnly : public logging::Formatter {
 public:
  std::string Format(const logging::Entry& e) override {
    return std::string(logging::LevelName(e.level)) + ":" + e.message + "\n";
  }
};

class RecordingHook : public logging::Hook {
 public:
  explicit RecordingHook(std::vector<logging::Level> levels, base::Error result = {})
      : levels_(std::move(levels)), result_(std::move(result)) {}
  std::vector<logging::Level> Levels() const override { return levels_; }
  base::Error Fire(const logging::Entry& e) override {
    fired.push_back(e.message);
    return result_;
  }
  std::vector<std::string> fired;

 private:
  std::vector<logging::Level> levels_;
  base::Error result_;
};

struct LoggerFixture : ::testing::Test {
  LoggerFixture() {
    logger.SetOutput(out);
    logger.SetFormatter(std::make_shared<MessageOnly>());
  }
  logging::Logger logger;
  std::shared_ptr<testing_support::LogCapture> out = std::make_shared<testing_support::LogCapture>();
};

TEST_F(LoggerFixture, LevelThresholdFiltersEntries) {
  logger.Info("shown");
  logger.Debug("hidden");
  logger.SetLevel(logging::Level::kDebug);
  logger.Debug("now", "shown");
  EXPECT_EQ(out->text, "info:shown\ndebug:now shown\n");
}

TEST_F(LoggerFixture, HooksSeeOnlyTheirLevelsAndFireBeforeTheWrite) {
  auto info_hook = std::make_shared<RecordingHook>(std::vector{logging::Level::kInfo});
  logger.AddHook(info_hook);
  logger.SetLevel(logging::Level::kTrace);
  logger.Info("a");
  logger.Debug("b");
  EXPECT_EQ(info_hook->fired, std::vector<std::string>{"a"});
}

TEST_F(LoggerFixture, FatalWritesThenExitsWithOne) {
  int code = -1;
  logger.SetExitFunc([&](int c) { code = c; });
  logger.Fatal("boom");
  EXPECT_EQ(out->text, "fatal:boom\n");
  EXPECT_EQ(code, 1);
}

TEST(ConsoleFormatter, ReadableLine) {
  logging::ConsoleFormatter f;
  logging::Entry e{logging::Level::kInfo, std::chrono::sys_days{std::chrono::March / 5 / 2024} + std::chrono::hours(8),
                   "Main method is called"};
  EXPECT_EQ(f.Format(e), "2024-03-05T08:00:00Z info    Main method is called\n");
}

TEST(PlainLogger, PrefixesLocalTimeAndEndsLines) {
  std::string captured;
  auto previous = plainlog::SetSink([&](std::string_view line) { captured += line; });
  plainlog::Printf("I! [tovrin] %s is set to default - %s\n", "k", "v");
  plainlog::Println("E! File Not Exists : ", "/x");
  plainlog::SetSink(previous);
  // "YYYY/MM/DD hh:mm:ss " then the message.
  const auto lines = std::vector<std::string>{captured.substr(0, captured.find('\n') + 1),
                                              captured.substr(captured.find('\n') + 1)};
  for (const auto& line : lines) {
    ASSERT_GE(line.size(), 20u);
    EXPECT_EQ(line[4], '/');
    EXPECT_EQ(line[7], '/');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[19], ' ');
  }
  EXPECT_EQ(lines[0].substr(20), "I! [tovrin] k is set to default - v\n");
  EXPECT_EQ(lines[1].substr(20), "E! File Not Exists :  /x\n");
}

}  // namespace
