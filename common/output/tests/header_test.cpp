/*
 * Table tests for the header helpers: the canonical form of header keys, the status text built
 * from a code and the server's phrase, URL parsing into scheme, host, port and path, and Base64
 * padding.
 */
#include "common/output/header.h"

#include <gtest/gtest.h>

namespace {

// A letter at the start or after a hyphen becomes upper case and the rest lower case, so doubled
// and leading hyphens stay as they are. A key with a space or with high bytes comes back
// unchanged, and an empty key stays empty.
TEST(CanonicalHeaderKey, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"app-acc", "App-Acc"},         {"ASSET-TOKEN", "Asset-Token"}, {"content-type", "Content-Type"},
      {"x-a--b", "X-A--B"},           {"-lead", "-Lead"},             {"www-authenticate", "Www-Authenticate"},
      {"bad name", "bad name"},       {"n\xc3\xa4me", "n\xc3\xa4me"},  {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(output::CanonicalHeaderKey(in), want) << in;
}

TEST(StatusText, UsesTheServersPhraseOrTheStandardOne) {
  EXPECT_EQ(output::StatusText(404, "Not Found"), "404 Not Found");
  // An empty phrase takes the standard one for the code.
  EXPECT_EQ(output::StatusText(206, ""), "206 Partial Content");
  EXPECT_EQ(output::StatusText(200, "Fine Thanks"), "200 Fine Thanks");
  // With no phrase given and none known for the code, only the number is left.
  EXPECT_EQ(output::StatusText(599, ""), "599");
}

// Scheme and host come out lower case, https defaults to port 443, and user info and fragment are
// dropped while the query stays. An empty path becomes "/" and brackets leave an IPv6 host. Port
// 0, a port above 65535, a missing scheme or an empty host are rejected.
TEST(ParseURL, Table) {
  struct Case {
    std::string url;
    bool ok;
    std::string scheme, host;
    int port;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"https://Api.Example.com/v1/patch?x=1#frag", true, "https", "api.example.com", 443, "/v1/patch?x=1"},
      {"http://u:p@127.0.0.1:8080", true, "http", "127.0.0.1", 8080, "/"},
      {"HTTP://[::1]:99/x", true, "http", "::1", 99, "/x"},
      {"http://host:0/", false, "", "", 0, ""},
      {"http://host:99999/", false, "", "", 0, ""},
      {"no-scheme/path", false, "", "", 0, ""},
      {"http:///path", false, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    auto u = output::ParseURL(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
  }
}

// Three input bytes give four characters with no padding, two bytes give one '=' and one byte
// gives two.
TEST(Base64Encode, PaddingCases) {
  EXPECT_EQ(output::Base64Encode("u:p"), "dTpw");
  EXPECT_EQ(output::Base64Encode("ab"), "YWI=");
  EXPECT_EQ(output::Base64Encode("a"), "YQ==");
  EXPECT_EQ(output::Base64Encode(""), "");
}

}  // namespace
