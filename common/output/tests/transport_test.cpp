// The shared front on the platform's backend (libcurl on Linux, WinHTTP under
// Wine) against the test server: which fields cross a redirect, and what is
// sent of what the caller did not set. Log shipping builds its requests this
// way, without the request record.
#include "common/output/transport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base/strings.h"
#include "common/output/tests/test_server.h"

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

}  // namespace
