// The shipping client, serializer and hook with a recording sender: payload
// text, levels, the bounded buffer and the shipping's own notices.
#include "updatemanager/logship/loggly_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <sstream>

#include "common/registry/memory.h"
#include "common/testing/log_capture.h"
#include "updatemanager/logship/loggly_json.h"

namespace {

using namespace std::chrono_literals;

// Records payloads; while held, each send blocks until released (a collector
// that does not answer).
class RecordingSender {
 public:
  logship::PayloadSender AsSender() {
    return [this](const std::string& payload, std::chrono::nanoseconds) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !held_; });
      sent_.push_back(payload);
    };
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<std::string> sent_;
};

class Ids : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::AddMemory("customer_id", std::int64_t{4242});
    registry::AddMemory("asset_id", std::int64_t{77});
  }
  void TearDown() override { registry::ClearMemory(); }
};

logship::Metric MessageMetric(logship::FieldValue value) {
  logship::Metric m;
  m.Name = "updatemanager";
  m.FieldList.push_back({"message", std::move(value)});
  return m;
}

using SerializeTest = Ids;

TEST_F(SerializeTest, PayloadText) {
  struct Case {
    const char* name;
    logship::FieldValue message;
    std::string inner;  // the "payload" object as it must appear
  };
  const Case cases[] = {
      {"plain", std::string("2024-03-05 08:37:09 I! hello"),
       R"({"message":"2024-03-05 08:37:09 I! hello","name":"updatemanager"})"},
      {"html characters", std::string("x<y & z>w"), R"({"message":"x\u003cy \u0026 z\u003ew","name":"updatemanager"})"},
      {"line break and quote", std::string("a \"b\"\n"), R"({"message":"a \"b\"\n","name":"updatemanager"})"},
      {"line separator", std::string("a\xE2\x80\xA8" "b"), R"({"message":"a\u2028b","name":"updatemanager"})"},
      {"invalid UTF-8", std::string("a\xFF" "b"), "{\"message\":\"a\xEF\xBF\xBD" "b\",\"name\":\"updatemanager\"}"},
      {"overlong and surrogate bytes", std::string("\xC0\xAF|\xED\xA0\x80"),
       "{\"message\":\"\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"name\":\"updatemanager\"}"},
      {"multi-byte characters and control bytes", std::string("\xC3\xA9\xF0\x9F\x98\x80\x01\t"),
       "{\"message\":\"\xC3\xA9\xF0\x9F\x98\x80\\u0001\\t\",\"name\":\"updatemanager\"}"},
      {"number", 1.5, R"({"message":1.5,"name":"updatemanager"})"},
      {"non-finite number", std::numeric_limits<double>::infinity(), R"({"name":"updatemanager"})"},
  };
  for (const Case& c : cases) {
    auto [payload, err] = logship::serializer{}.Serialize(MessageMetric(c.message));
    ASSERT_FALSE(err) << c.name;
    EXPECT_EQ(payload, R"({"asset_id":"77","customer_id":"4242","events":[{"payload":[)" + c.inner + "]}]}")
        << c.name;
  }
}

using ClientTest = Ids;

TEST_F(ClientTest, FullBufferDropsOldestAndSaysSoOnce) {
  testing_support::ScopedLogCapture capture;
  RecordingSender sender;
  sender.Hold();
  logship::ClientLimits limits;
  limits.MaxBuffered = 3;
  limits.FlushDeadline = 5s;
  auto client = logship::New("", "http://collector/sync", {""}, sender.AsSender(), logging::Std(), limits);

  // The first payload may already be in the (held) sender; of the rest only
  // the newest three stay buffered.
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(client->Send(MessageMetric("m" + std::to_string(i))));
  EXPECT_LE(client->Buffered(), 3u);
  EXPECT_GE(client->Dropped(), 6u);
  const std::string notice = "E! [loggly] log shipping buffer is full (3 entries); dropping the oldest entries|";
  EXPECT_EQ(capture.text(), notice);

  sender.Release();
  ASSERT_FALSE(client->Flush());
  const auto sent = sender.Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().find("\"m9\""), std::string::npos);
  EXPECT_EQ(sent.size() + client->Dropped(), 10u);
}

TEST_F(ClientTest, FlushGivesUpAtItsDeadlineAndCountsWhatIsLeft) {
  testing_support::ScopedLogCapture capture;
  RecordingSender sender;
  sender.Hold();
  logship::ClientLimits limits;
  limits.FlushDeadline = 200ms;
  auto client = logship::New("", "http://collector/sync", {""}, sender.AsSender(), logging::Std(), limits);
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(client->Send(MessageMetric("m")));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(client->Flush());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(client->Buffered(), 0u);
  EXPECT_GE(client->Dropped(), 4u);  // one may be in the held sender
  EXPECT_NE(capture.text().find("log entries were not shipped before the flush deadline|"), std::string::npos);
  sender.Release();
}

TEST_F(ClientTest, WriterSeesEveryPayload) {
  RecordingSender sender;
  auto client = logship::New("", "http://collector/sync", {""}, sender.AsSender(), logging::Std());
  std::ostringstream copy;
  client->Writer = &copy;
  ASSERT_FALSE(client->Send(MessageMetric("one")));
  auto [n, err] = client->Write("raw");
  EXPECT_EQ(n, 3u);
  EXPECT_FALSE(err);
  ASSERT_FALSE(client->Flush());
  EXPECT_EQ(copy.str(),
            R"({"asset_id":"77","customer_id":"4242","events":[{"payload":[{"message":"one","name":"updatemanager"}]}]})"
            "\nraw\n");
  EXPECT_EQ(sender.Sent().size(), 2u);
}

using HookTest = Ids;

TEST_F(HookTest, ShipsEntriesUpToItsLevel) {
  struct Case {
    int level;
    std::vector<logging::Level> want;
  };
  using L = logging::Level;
  const Case cases[] = {
      {4, {L::kPanic, L::kFatal, L::kError, L::kWarning, L::kInfo}},
      {1, {L::kPanic, L::kFatal}},
      {6, {L::kPanic, L::kFatal, L::kError, L::kWarning, L::kInfo, L::kDebug, L::kTrace}},
  };
  for (const Case& c : cases) {
    RecordingSender sender;
    auto hook = logship::NewLogglyHookWith("", "", "http://collector/sync", c.level, {""}, sender.AsSender(), {},
                                          logging::Std());
    EXPECT_EQ(hook->Levels(), c.want) << c.level;
  }

  // Through a logger: the framework level decides, not the text prefix.
  logging::Logger log;
  log.SetOutput(std::make_shared<testing_support::LogCapture>());
  log.SetLevel(logging::Level::kDebug);
  RecordingSender sender;
  auto hook = logship::NewLogglyHookWith("", "", "http://collector/sync", 4, {""}, sender.AsSender(), {}, log);
  log.AddHook(hook);
  log.Info("D! info level whatever the prefix");
  log.Debug("I! debug level whatever the prefix");
  ASSERT_FALSE(hook->Flush());
  const auto sent = sender.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" D! info level whatever the prefix\""), std::string::npos) << sent[0];
}

TEST_F(HookTest, ShippingNoticesAreWrittenButNotShipped) {
  logging::Logger log;
  auto file = std::make_shared<testing_support::LogCapture>();
  log.SetOutput(file);
  log.SetFormatter(std::make_shared<testing_support::MessageOnlyFormatter>());
  RecordingSender sender;
  auto hook = logship::NewLogglyHookWith("", "", "http://collector/sync", 4, {""}, sender.AsSender(), {}, log);
  log.AddHook(hook);
  logship::LogShippingNotice(log, "E! Failed to send error to Loggly x");
  log.Info("I! shipped");
  ASSERT_FALSE(hook->Flush());
  EXPECT_EQ(file->text, "E! Failed to send error to Loggly x|I! shipped|");
  const auto sent = sender.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("I! shipped"), std::string::npos);
}

TEST_F(HookTest, FatalEntriesAreSentBeforeFireReturns) {
  logging::Logger log;
  log.SetOutput(std::make_shared<testing_support::LogCapture>());
  int exit_code = -1;
  log.SetExitFunc([&](int code) { exit_code = code; });
  RecordingSender sender;
  logship::ClientLimits limits;
  limits.FlushInterval = 1h;  // only Fire's own flush can send in time
  auto hook = logship::NewLogglyHookWith("", "", "http://collector/sync", 4, {""}, sender.AsSender(), limits, log);
  log.AddHook(hook);
  log.Fatal("E! the end");
  EXPECT_EQ(exit_code, 1);
  const auto sent = sender.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" E! the end\""), std::string::npos);
}

}  // namespace
