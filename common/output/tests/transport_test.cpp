// The shared front on the platform's backend (libcurl on Linux, WinHTTP under
// Wine) against the test server: which fields cross a redirect, and what is
// sent of what the caller did not set. Log shipping builds its requests this
// way, without the request record.
#include "common/output/transport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "common/base/strings.h"
#include "common/output/tests/test_server.h"
#include "common/tls/client_config.h"

namespace {

using testing_support::ServerTest;

class Collect : public output::ResponseHandler {
 public:
  base::Error OnHeader(const output::Response& response) override {
    head = response;
    return {};
  }
  base::Error OnBody(std::string_view chunk) override {
    body.append(chunk);
    return {};
  }
  output::Response head;
  std::string body;
};

class Transport : public ServerTest {
 protected:
  // Sends the request; the answer's body, or the failure's text.
  std::string Send(const output::Request& request) {
    output::TransportOptions options;
    options.timeout = std::chrono::seconds(10);
    Collect answer;
    const auto outcome = output::NewTransport(options)->RoundTrip(request, answer);
    EXPECT_FALSE(outcome.error) << outcome.error.Text();
    return answer.body;
  }

  // The requests a listener received for exactly this path.
  nlohmann::json Recorded(const std::string& listener, const std::string& path) {
    const std::string query = nlohmann::json{{"listener", listener}, {"path_contains", path}}.dump();
    nlohmann::json exact = nlohmann::json::array();
    for (const auto& r : nlohmann::json::parse(Send(output::Request{"POST", srv().Http("/_requests"), {}, query}))) {
      if (r.at("path") == path) exact.push_back(r);
    }
    return exact;
  }
};

// Names received, lower case.
std::vector<std::string> Names(const nlohmann::json& request) {
  std::vector<std::string> names;
  for (const auto& h : request.at("headers")) names.push_back(strings::ToLowerAscii(h[0].get<std::string>()));
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(Transport, IdentityFieldsStayWithTheOriginTheyWereMadeFor) {
  const std::vector<std::pair<std::string, std::string>> shipping_fields = {
      {"Content-Type", "application/json"}, {"asset-token", "tok"}, {"action", "humio"}, {"subaction", "agent"}};
  struct Case {
    std::string path;      // of the final hop
    std::string first;     // where the request starts
    std::string listener;  // where it ends
    bool identity_follows;
  };
  const std::vector<Case> cases = {
      {"/echo/ship-other-port", srv().Http("/redirect-to?url=" + srv().HttpOther("/echo/ship-other-port")),
       "http_other", false},
      {"/echo/ship-same-origin", srv().Http("/redirect-to?url=/echo/ship-same-origin"), "http", true},
  };
  for (const auto& c : cases) {
    Send(output::Request{"POST", c.first, shipping_fields, "{\"message\":\"m\"}"});
    const auto got = Recorded(c.listener, c.path);
    ASSERT_EQ(got.size(), 1u) << c.path;
    const auto names = Names(got[0]);
    EXPECT_TRUE(Has(names, "content-type")) << c.path;
    for (const char* identity : {"asset-token", "action", "subaction"}) {
      EXPECT_EQ(Has(names, identity), c.identity_follows) << identity << " at " << c.path;
    }
  }
}

TEST_F(Transport, AUserAgentIsSentOnlyWhenTheRequestSetsOne) {
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
      {"/echo/no-agent", {{"Content-Type", "application/json"}}},
      {"/echo/own-agent", {{"User-Agent", "quillmarupdater"}}},
  };
  for (const auto& [path, fields] : cases) {
    const auto echo = nlohmann::json::parse(Send(output::Request{"POST", srv().Http(path), fields, "{}"}));
    const bool sets_one = fields.front().first == "User-Agent";
    EXPECT_EQ(testing_support::HeaderValues(echo, "User-Agent"),
              sets_one ? std::vector<std::string>{"quillmarupdater"} : std::vector<std::string>{})
        << path;
    EXPECT_EQ(Has(Names(echo), "user-agent"), sets_one) << path;
  }
}

// Exchanges ended by their time limit at every stage of connecting, of the
// TLS handshake and of the check of the server's certificate against our
// own roots (which, with roots that do not trust the server, closes the
// request from the callback thread while the deadline may pass too), many
// at once, beside exchanges that must succeed. A handle closed twice, or a
// late notification reaching a request already freed, shows as a crash, a
// hang or a failed neighbour (a closed handle's number is soon given to
// another request).
TEST_F(Transport, ExchangesCutShortMidHandshakeDisturbNothing) {
  std::vector<std::shared_ptr<tls::Config>> roots;
  for (const char* ca : {"ca.pem", "other_ca.pem"}) {
    tls::ClientConfig files;
    files.TLSCA = srv().File(ca);
    auto [settings, err] = files.TLSConfig();
    ASSERT_FALSE(err) << err.Text();
    roots.push_back(settings);
  }
  const std::vector<std::string> targets = {
      srv().Https("/echo/cut-short"),
      "https://localhost:" + std::to_string(srv().silent) + "/echo/never-answers",
  };
  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  std::atomic<int> unexpected{0}, cut{0};
  std::vector<std::string> failures(kThreads);
  auto worker = [&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      output::TransportOptions options;
      options.tls = roots[(i / 2 + t) % roots.size()];
      options.timeout = std::chrono::milliseconds(1 + (i * 7 + t * 13) % 40);
      Collect answer;
      const auto started = std::chrono::steady_clock::now();
      const auto outcome = output::NewTransport(options)->RoundTrip(
          output::Request{"POST", targets[(i + t) % targets.size()], {{"Asset-Token", "t"}}, "x"}, answer);
      const auto took = std::chrono::steady_clock::now() - started;
      if (outcome.error) {
        ++cut;
        const std::string text = outcome.error.Text();
        const bool expected = text.find("time limit of") != std::string::npos ||
                              text.find("tls: failed to verify certificate") != std::string::npos;
        if (!expected || took > std::chrono::seconds(3)) {
          ++unexpected;
          failures[t] = text;
        }
      }
      if (i % 5 == 0) {
        output::TransportOptions plain;
        plain.timeout = std::chrono::seconds(10);
        Collect neighbour;
        const auto ok = output::NewTransport(plain)->RoundTrip(
            output::Request{"POST", srv().Http("/echo/neighbour"), {}, "n"}, neighbour);
        if (ok.error || neighbour.head.status != 200) {
          ++unexpected;
          failures[t] = "neighbour: " + ok.error.Text();
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0) << ::testing::PrintToString(failures);
  EXPECT_GE(cut.load(), kThreads * kRounds / 2) << "most exchanges must be cut short, or the test shows nothing";
}

}  // namespace
