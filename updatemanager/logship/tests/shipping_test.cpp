// Log shipping against the mock collector: the exact wire of each entry, and
// a collector that is down, stalling or slow. The same program runs on
// libcurl (Linux) and on WinHTTP (Windows, under Wine).
#include "updatemanager/logship/loggly_hook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/output/tests/test_server.h"
#include "common/registry/memory.h"
#include "common/testing/log_capture.h"
#include "updatemanager/output/http.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HeaderValues;

class Shipping : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    registry::AddMemory("customer_id", std::int64_t{4242});
    registry::AddMemory("asset_id", std::int64_t{77});
    log_.SetOutput(file_);
    log_.SetLevel(logging::Level::kDebug);
  }
  void TearDown() override { registry::ClearMemory(); }

  nlohmann::json Post(const std::string& path, const nlohmann::json& body) {
    output::HTTP h;
    h.URL = srv().Http(path);
    EXPECT_FALSE(h.Connect());
    auto [headers, text, err] = h.GetResponse(body.dump());
    EXPECT_FALSE(err) << err.Text();
    return err ? nlohmann::json() : nlohmann::json::parse(text);
  }
  // The collector of one scenario answers after delay.
  void CollectorDelay(const std::string& scenario, int delay_ms) {
    Post("/_mock/answer", {{"scenario", scenario}, {"endpoint", "sync"}, {"body", ""}, {"delay_ms", delay_ms}});
  }
  nlohmann::json Received(const std::string& scenario) {
    return Post("/_requests", {{"path_contains", "/t/" + scenario + "/sync"}});
  }
  std::shared_ptr<logship::LogglyHook> Attach(const std::string& url, logship::ClientLimits limits = {}) {
    auto hook = logship::NewLogglyHookWith("", "", url, 4, {""}, logship::HTTPPayloadSender(url, "secret-token"),
                                          limits, log_);
    log_.AddHook(hook);
    return hook;
  }

  logging::Logger log_;
  std::shared_ptr<testing_support::LogCapture> file_ = std::make_shared<testing_support::LogCapture>();
};

TEST_F(Shipping, EachEntryIsOnePostWithTheCollectorsWire) {
  auto hook = logship::NewLogglyHook("", "", srv().Http("/t/wire/sync"), 4, {""}, "secret-token", log_);
  log_.AddHook(hook);
  log_.Info("I! first");
  log_.Debug("D! framework debug entries stay in the file");
  log_.Info("E! x<y & z>");
  log_.Info("I! ends in a line break\n");
  ASSERT_FALSE(hook->Flush());

  const nlohmann::json got = Received("wire");
  ASSERT_EQ(got.size(), 3u) << got.dump();
  const char* messages[] = {R"(I! first)", R"(E! x\u003cy \u0026 z\u003e)", R"(I! ends in a line break\n)"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = got[i];
    EXPECT_EQ(r.at("method"), "POST");
    const std::string body = r.at("body");
    const std::regex want(std::string(R"(\{"asset_id":"77","customer_id":"4242","events":\[\{"payload":\[\{"message":")") +
                          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )" + std::regex_replace(messages[i], std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
                          R"(","name":"updatemanager"\}\]\}\]\})");
    EXPECT_TRUE(std::regex_match(body, want)) << body;
    EXPECT_EQ(HeaderValues(r, "Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(HeaderValues(r, "Content-Length"), std::vector<std::string>{std::to_string(body.size())});
    EXPECT_EQ(HeaderValues(r, "asset-token"), std::vector<std::string>{"secret-token"});
    EXPECT_EQ(HeaderValues(r, "action"), std::vector<std::string>{"humio"});
    EXPECT_EQ(HeaderValues(r, "subaction"), std::vector<std::string>{"agent"});
    EXPECT_TRUE(HeaderValues(r, "app-acc").empty());
    EXPECT_TRUE(HeaderValues(r, "asset-id").empty());
  }
  EXPECT_NE(file_->text.find("D! framework debug entries stay in the file"), std::string::npos);
}

TEST_F(Shipping, UnreachableCollectorCostsNothing) {
  // A port nobody listens on: the test server's own port after it is closed
  // is not known here, so take port 1 on the loopback address.
  logship::ClientLimits limits;
  limits.MaxBuffered = 100;
  auto hook = Attach("http://127.0.0.1:1/sync", limits);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) log_.Info("I! entry ", i);
  ASSERT_FALSE(hook->Flush());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
  EXPECT_EQ(hook->client().Buffered(), 0u);
  EXPECT_EQ(file_->text.find("Failed to"), std::string::npos);
}

TEST_F(Shipping, StalledCollectorHoldsNeitherLoggingNorTheFlush) {
  CollectorDelay("stall", 20000);
  logship::ClientLimits limits;
  limits.MaxBuffered = 50;
  limits.RequestTimeout = 1s;
  limits.FlushDeadline = 2s;
  auto hook = Attach(srv().Http("/t/stall/sync"), limits);

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) log_.Info("I! entry ", i);
  // Logging does not wait for the collector.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_LE(hook->client().Buffered(), 50u);
  EXPECT_GE(hook->client().Dropped(), 449u);

  const auto flush_start = std::chrono::steady_clock::now();
  ASSERT_FALSE(hook->Flush());
  EXPECT_LT(std::chrono::steady_clock::now() - flush_start, 4s);
  EXPECT_EQ(hook->client().Buffered(), 0u);
  // One request at a time: at most those that fit in the elapsed time reached the collector.
  EXPECT_LE(Received("stall").size(), 5u);
  EXPECT_NE(file_->text.find("E! [loggly] log shipping buffer is full (50 entries)"), std::string::npos);
  for (const auto& r : Received("stall")) {
    EXPECT_EQ(std::string(r.at("body")).find("[loggly]"), std::string::npos) << "notices are not shipped";
  }
}

TEST_F(Shipping, SlowCollectorGetsEverythingInOrder) {
  CollectorDelay("slow", 100);
  auto hook = Attach(srv().Http("/t/slow/sync"));
  for (int i = 0; i < 5; ++i) log_.Info("I! entry ", i);
  ASSERT_FALSE(hook->Flush());
  const nlohmann::json got = Received("slow");
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(std::string(got[i].at("body")).find("I! entry  " + std::to_string(i) + "\""), std::string::npos)
        << got[i].at("body");
  }
  EXPECT_EQ(hook->client().Dropped(), 0u);
}

}  // namespace
