/*
 * Checks the proxy rules: how a NO_PROXY list matches a host and port, and which proxy ProxyForURL
 * takes from the six standard variables for a URL. Each case sets the variables through
 * platform::SetEnv before the call. Variables are emptied between cases and at the end, so no case
 * sees another's setting.
 */
#include "common/output/proxy.h"

#include <gtest/gtest.h>

#include "common/platform/env.h"

namespace {

// "*" matches every host. A bare domain matches itself and its subdomains, but not a longer name
// that merely ends in it. A leading "." or "*." matches subdomains only. Entries are trimmed and
// compared without case. An entry with a port matches only that port. CIDR ranges and exact IP
// addresses are supported, a bracketed IPv6 entry may carry a port, and an empty list matches
// nothing.
TEST(NoProxyMatches, Table) {
  struct Case {
    std::string no_proxy, host;
    int port;
    bool match;
  };
  const std::vector<Case> cases = {
      {"*", "anything.example", 443, true},
      {"example.com", "example.com", 443, true},
      {"example.com", "api.example.com", 443, true},
      {"example.com", "badexample.com", 443, false},
      {".example.com", "example.com", 443, false},
      {".example.com", "api.example.com", 443, true},
      {"*.example.com", "api.example.com", 443, true},
      {" other.org , EXAMPLE.com ", "example.com", 80, true},
      {"example.com:8443", "example.com", 443, false},
      {"example.com:8443", "example.com", 8443, true},
      {"10.0.0.0/8", "10.1.2.3", 80, true},
      {"10.0.0.0/8", "11.1.2.3", 80, false},
      {"10.0.0.1", "10.0.0.1", 80, true},
      {"10.0.0.1", "10.0.0.10", 80, false},
      {"[::1]:80", "::1", 80, true},
      {"", "example.com", 80, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output::NoProxyMatches(c.no_proxy, c.host, c.port), c.match) << c.no_proxy << " / " << c.host;
  }
}

TEST(ProxyForURL, EnvironmentInEitherCase) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
    std::string want;  // host:port of the proxy, empty for direct, "error"
    bool needs_case_sensitive_names = false;
  };
  // Sets the upper-case name and looks up the lower-case one: if it is found, the platform treats
  // both spellings as one variable.
  platform::SetEnv("QM_CASE_PROBE", "x");
  const bool case_sensitive = !platform::LookupEnv("qm_case_probe").has_value();
  // HTTP_PROXY is not used for https URLs. A value with no scheme is taken as http, even for an
  // https URL. The upper-case spelling wins when both are set, and a scheme other than http or
  // https is an error.
  const std::vector<Case> cases = {
      {{}, "http://a.test/", ""},
      {{{"HTTP_PROXY", "proxy:3128"}}, "http://a.test/", "http proxy:3128"},
      {{{"http_proxy", "http://lower:8080"}}, "http://a.test/", "http lower:8080"},
      // Only where the two spellings are distinct variables (not on Windows).
      {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}}, "http://a.test/", "http upper:1", true},
      {{{"HTTP_PROXY", "proxy:3128"}}, "https://a.test/", ""},
      {{{"https_proxy", "https://sec:443"}}, "https://a.test/", "https sec:443"},
      {{{"HTTPS_PROXY", "p:1"}, {"no_proxy", "a.test"}}, "https://a.test/", ""},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "b.test"}}, "https://a.test/", "http p:1"},
      {{{"HTTP_PROXY", "ftp://p:1"}}, "http://a.test/", "error"},
  };
  const char* names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};
  for (const auto& c : cases) {
    if (c.needs_case_sensitive_names && !case_sensitive) continue;
    // Emptying every name first keeps earlier cases from leaking in; the first case shows that an
    // empty value counts as unset.
    for (const char* n : names) platform::SetEnv(n, "");
    for (const auto& [k, v] : c.env) platform::SetEnv(k, v);
    auto [proxy, err] = output::ProxyForURL(*output::ParseURL(c.url));
    std::string got = err ? "error" : proxy ? proxy->scheme + " " + proxy->host + ":" + std::to_string(proxy->port) : "";
    EXPECT_EQ(got, c.want) << c.url;
  }
  for (const char* n : names) platform::SetEnv(n, "");
}

// In the error text, the password in the proxy value is replaced by "***", with or without a
// scheme.
TEST(ProxyForURL, AnUnusableAddressIsShownWithoutItsPassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ftp://user:s3cret@p:1", "invalid proxy address \"ftp://user:***@p:1\""},
      {"user:s3cret@p:99999", "invalid proxy address \"user:***@p:99999\""},
  };
  for (const auto& [value, want] : cases) {
    platform::SetEnv("HTTPS_PROXY", value);
    EXPECT_EQ(output::ProxyForURL(*output::ParseURL("https://a.test/")).second.Text(), want);
  }
  platform::SetEnv("HTTPS_PROXY", "");
}

}  // namespace
