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

TEST(Redirected, MethodBodyAndOriginBoundFields) {
  const output::Request post{
      "POST", "http://a.test/x", {{"User-Agent", "ua"}, {"Authorization", "Basic x"}, {"Asset-Token", "t"}}, "body"};
  struct Case {
    int status;
    std::string to, method, body;
    bool keeps_origin_bound;
  };
  const std::vector<Case> cases = {
      {302, "http://a.test/y", "GET", "", true},
      {303, "https://a.test/y", "GET", "", false},  // another scheme is another origin
      {307, "http://a.test/y", "POST", "body", true},
      {307, "http://a.test:80/z", "POST", "body", true},  // the default port, written out
      {307, "http://a.test:81/y", "POST", "body", false},
      {308, "http://b.test/y", "POST", "body", false},
      {301, "http://a.test.evil/y", "GET", "", false},
  };
  for (const auto& c : cases) {
    const auto [next, err] = output::Redirected(post, c.status, c.to);
    ASSERT_FALSE(err) << c.to;
    EXPECT_EQ(next.url, c.to);
    EXPECT_EQ(next.method, c.method) << c.status;
    EXPECT_EQ(next.body, c.body) << c.status;
    std::vector<std::string> names;
    for (const auto& h : next.headers) names.push_back(h.first);
    const std::vector<std::string> want = c.keeps_origin_bound
                                              ? std::vector<std::string>{"User-Agent", "Authorization", "Asset-Token"}
                                              : std::vector<std::string>{"User-Agent"};
    EXPECT_EQ(names, want) << c.to;
  }
  const output::Request put{"PUT", "http://a.test/x", {}, "body"};
  EXPECT_EQ(output::Redirected(put, 302, "http://a.test/y").first.method, "PUT");
}

TEST(Redirected, FromHttpsToHttpOnlyWithoutOriginBoundFields) {
  const output::Request bare{"GET", "https://a.test/x", {{"User-Agent", "ua"}, {"content-type", "text/plain"}}, {}};
  EXPECT_FALSE(output::Redirected(bare, 302, "http://a.test/y").second);
  for (const char* field : {"Asset-Token", "app-acc", "Asset-Id", "Authorization", "X-From-Configuration"}) {
    output::Request carrying = bare;
    carrying.headers.emplace_back(field, "v");
    for (const char* to : {"http://a.test/y", "http://b.test/y"}) {
      EXPECT_EQ(output::Redirected(carrying, 307, to).second.Text(),
                "redirect from https to http refused: the request carries credentials")
          << field << " to " << to;
    }
  }
}

TEST(FollowRedirect, DecidesWhatComesAfterAHead) {
  const output::Request get{"GET", "http://a.test/dir/x", {{"Asset-Token", "t"}}, {}};
  output::TransportOptions options;
  options.max_redirects = 2;
  auto head = [](int status, std::string location) {
    output::Response r;
    r.status = status;
    if (!location.empty()) r.headers["Location"] = {location};
    return r;
  };
  struct Case {
    output::Response head;
    int redirects_so_far;
    std::string next_url, error;  // both empty: the answer is the final one
  };
  const std::vector<Case> cases = {
      {head(200, ""), 0, "", ""},
      {head(302, ""), 0, "", ""},
      {head(300, "/y"), 0, "", ""},
      {head(302, "y"), 0, "http://a.test:80/dir/y", ""},
      {head(307, "http://b.test/"), 1, "http://b.test/", ""},
      {head(302, "/y"), 2, "", "stopped after 2 redirects"},
      {head(302, "ftp://a.test/y"), 0, "", "unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    const auto next = output::FollowRedirect(get, c.head, c.redirects_so_far, options);
    EXPECT_EQ(next.request ? next.request->url : "", c.next_url) << c.head.status;
    EXPECT_EQ(next.error ? next.error.Text() : "", c.error) << c.head.status;
  }
}

}  // namespace
