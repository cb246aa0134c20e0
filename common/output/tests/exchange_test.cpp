// The decisions every backend shares, without a network.
#include "common/output/exchange.h"

#include <gtest/gtest.h>

#include "common/platform/env.h"

namespace {

TEST(CheckHeaderField, RefusesWhatWouldBreakTheMessage) {
  struct Case {
    std::string name, value, error;  // error empty: accepted
  };
  const std::vector<Case> cases = {
      {"Asset-Token", "", ""},
      {"X-Text", "tab\tand spaces", ""},
      {"X-Evil", "a\r\nInjected: 1", "invalid header field value for \"X-Evil\""},
      {"X-Evil", "a\nb", "invalid header field value for \"X-Evil\""},
      {"X-Evil", std::string("a\0b", 3), "invalid header field value for \"X-Evil\""},
      {"X-A\r\nB", "v", "invalid header field name \"X-A\\r\\nB\""},
      {"X A", "v", "invalid header field name \"X A\""},
      {"", "v", "invalid header field name \"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output::CheckHeaderField(c.name, c.value).Text(), c.error.empty() ? "<nil>" : c.error) << c.name;
  }
}

class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      platform::SetEnv(n, "");
    }
  }
};

TEST_F(PrepareTest, CredentialsInTheURLBecomeBasicAuthenticationUnlessTheRequestHasItsOwn) {
  output::Request r{"POST", "http://us%40er:p%3Ass@host:81/x?y", {{"User-Agent", "a"}}, {}};
  auto [p, err] = output::Prepare(r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(p.url, "http://host:81/x?y");
  ASSERT_EQ(p.request.headers.size(), 2u);
  EXPECT_EQ(p.request.headers[1], (std::pair<std::string, std::string>{"Authorization", "Basic dXNAZXI6cDpzcw=="}));

  r.headers.emplace_back("authorization", "Bearer own");
  auto [own, own_err] = output::Prepare(r);
  ASSERT_FALSE(own_err);
  EXPECT_EQ(own.request.headers, r.headers);
}

TEST_F(PrepareTest, ProxyCredentialsAreDecodedAndKeptOutOfTheAddress) {
  platform::SetEnv("HTTP_PROXY", "http://pro%40xy:se%3Acret@127.0.0.1:3128");
  auto [p, err] = output::Prepare(output::Request{"POST", "http://host/", {}, {}});
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(p.route.proxy);
  EXPECT_EQ(p.route.proxy->host, "127.0.0.1");
  EXPECT_EQ(p.route.proxy_user, "pro@xy");
  EXPECT_EQ(p.route.proxy_password, "se:cret");
}

TEST_F(PrepareTest, RefusesBeforeSending) {
  const std::vector<std::pair<output::Request, std::string>> cases = {
      {{"POST", "not a url", {}, {}}, "invalid URL"},
      {{"POST", "http://h/", {{"X-Evil", "1\r\nHost: other"}}, {}}, "invalid header field value for \"X-Evil\""},
  };
  for (const auto& [request, error] : cases) EXPECT_EQ(output::Prepare(request).second.Text(), error);
}

TEST(ParseHead, StatusLineAndFields) {
  const auto r = output::ParseHead("HTTP/1.1 404 Not Found\r\nx-test: a\r\nX-TEST:  b \r\nbroken line\r\n");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.status_text, "404 Not Found");
  EXPECT_EQ(r.headers.at("X-Test"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.headers.size(), 1u);
  const auto bare = output::ParseHead("HTTP/1.1 204\n");
  EXPECT_EQ(bare.status, 204);
  EXPECT_EQ(bare.status_text, "204 No Content");
}

TEST(ResolveReference, Table) {
  const std::string base = "https://a.test:8443/dir/page?q=1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://b.test/x", "http://b.test/x"},
      {"//c.test/y", "https://c.test/y"},
      {"/root?z", "https://a.test:8443/root?z"},
      {"next", "https://a.test:8443/dir/next"},
      {"?only=query", "https://a.test:8443/dir/page?only=query"},
      {"/with#fragment", "https://a.test:8443/with"},
  };
  for (const auto& [location, want] : cases) EXPECT_EQ(output::ResolveReference(base, location).value_or("-"), want);
  EXPECT_FALSE(output::ResolveReference(base, "  "));
}

TEST(Redirected, MethodBodyAndCredentials) {
  const output::Request post{"POST", "http://a.test/x", {{"Authorization", "Basic x"}, {"X-K", "v"}}, "body"};
  struct Case {
    int status;
    std::string to, method, body;
    bool keeps_authorization;
  };
  const std::vector<Case> cases = {
      {302, "http://a.test/y", "GET", "", true},       {303, "https://a.test/y", "GET", "", true},
      {307, "http://a.test/y", "POST", "body", true},  {308, "http://b.test/y", "POST", "body", false},
      {301, "http://a.test.evil/y", "GET", "", false},
  };
  for (const auto& c : cases) {
    const auto next = output::Redirected(post, c.status, post.url, c.to);
    EXPECT_EQ(next.url, c.to);
    EXPECT_EQ(next.method, c.method) << c.status;
    EXPECT_EQ(next.body, c.body) << c.status;
    bool has_auth = false;
    for (const auto& h : next.headers) has_auth = has_auth || h.first == "Authorization";
    EXPECT_EQ(has_auth, c.keeps_authorization) << c.to;
  }
  const output::Request put{"PUT", "http://a.test/x", {}, "body"};
  EXPECT_EQ(output::Redirected(put, 302, put.url, "http://a.test/y").method, "PUT");
}

}  // namespace
