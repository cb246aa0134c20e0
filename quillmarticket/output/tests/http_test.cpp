// The window program's request against the Python test server: what it adds
// to the shared request (user agent, basic authentication, diagnostics).
#include "quillmarticket/output/http.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base/plainlog.h"
#include "common/platform/env.h"
#include "common/output/tests/test_server.h"
#include "common/testing/fake_clock.h"

namespace {

// Captures plain-log lines in lines_ by swapping the sink in SetUp and restoring the previous one
// in TearDown; everything is skipped when the test server is unavailable.
class GetConfigTest : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    previous_sink_ = plainlog::SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    if (previous_sink_) plainlog::SetSink(previous_sink_);
  }

  // The echo endpoint answers with JSON describing the request it got, from which HeaderValues
  // lists the values of one header.
  std::vector<std::string> Received(const std::string& body, const std::string& name) {
    return testing_support::HeaderValues(nlohmann::json::parse(body), name);
  }

  testing_support::FakeClock clock_;
  plainlog::Sink previous_sink_;
  std::vector<std::string> lines_;
};

// Three cases: no credentials send no Authorization header, while a username with a password, or a
// password alone, each send a Basic header, since either being set is enough.
TEST_F(GetConfigTest, SendsItsUserAgentAndBasicAuthenticationOnlyWhenSet) {
  struct Case {
    std::string username, password;
    std::vector<std::string> authorization;
  };
  for (const auto& c : std::vector<Case>{{"", "", {}}, {"u", "p", {"Basic dTpw"}}, {"", "secret", {"Basic OnNlY3JldA=="}}}) {
    output::HTTP h(base::SystemClock());
    h.URL = srv().Http("/echo/ticket");
    h.Username = c.username;
    h.Password = c.password;
    h.Headers = std::make_shared<output::HeaderTable>(output::HeaderTable{{"Content-Type", "application/json"}});
    ASSERT_FALSE(h.Connect());
    auto [headers, body, err] = h.GetConfig("{}");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Received(body, "User-Agent"), std::vector<std::string>{"quillmar/"});
    EXPECT_EQ(Received(body, "Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(Received(body, "Authorization"), c.authorization);
  }
}

TEST_F(GetConfigTest, TimingLineOnlyAbove400Milliseconds) {
  for (const std::int64_t took : {400, 401}) {
    lines_.clear();
    // Elapsed time is exactly took, so 400 must log nothing and 401 exactly one timing line.
    clock_.SetStep(std::chrono::milliseconds(took));  // the two readings are `took` apart
    output::HTTP h(clock_);
    h.URL = srv().Http("/status/404");
    ASSERT_FALSE(h.Connect());
    auto [headers, body, err] = h.GetConfig("");
    // A 404 still returns its body alongside the status error.
    EXPECT_EQ(err.Text(), "when writing to [" + h.URL + "] received status code: 404");
    EXPECT_EQ(body, "status 404");
    if (took == 400) {
      EXPECT_TRUE(lines_.empty());
    } else {
      ASSERT_EQ(lines_.size(), 1u);
      EXPECT_NE(lines_[0].find(" I! [GetConfig] CT  401  MS 404 &{Status:404 Not Found StatusCode:404 "), std::string::npos)
          << lines_[0];
      // "status 404" as decimal byte values.
      EXPECT_NE(lines_[0].find("[115 116 97 116 117 115 32 52 48 52]"), std::string::npos) << lines_[0];
    }
  }
}

TEST_F(GetConfigTest, BrokenBodyIsLoggedAndReturnedAsAnError) {
  output::HTTP h(base::SystemClock());
  // The body breaks off after its first 50 bytes, so GetConfig returns those bytes with a read
  // error and logs that error first.
  h.URL = srv().Http("/stall?after=50&ms=3000");
  h.Timeout.Duration = 500'000'000;
  ASSERT_FALSE(h.Connect());
  auto [headers, body, err] = h.GetConfig("");
  EXPECT_EQ(body.size(), 50u);
  EXPECT_TRUE(err.Text().starts_with("error while reading response body: ")) << err.Text();
  ASSERT_FALSE(lines_.empty());
  EXPECT_NE(lines_[0].find(" E! error while reading response body Post \""), std::string::npos) << lines_[0];
}

// Without Connect the record has no client, so GetConfig fails and returns an empty header and
// body.
TEST_F(GetConfigTest, RecordWithoutClientSendsNothing) {
  output::HTTP h(base::SystemClock());
  h.URL = srv().Http("/echo/never-sent");
  auto [headers, body, err] = h.GetConfig("x");
  EXPECT_TRUE(err);
  EXPECT_TRUE(headers.empty());
  EXPECT_TRUE(body.empty());
}

}  // namespace
