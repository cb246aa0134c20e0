// The updater's requests against the Python test server: one table of
// request cases, the TLS settings on the wire, and package downloads. The same
// program runs on libcurl (Linux) and on WinHTTP (Windows, under Wine).
#include "updatemanager/output/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/base/text.h"
#include "common/platform/env.h"
#include "common/output/tests/test_server.h"
#include "common/testing/temp_dir.h"

namespace {

using testing_support::TestServer;

using testing_support::ServerTest;

// Values of one header in the echoed request, names compared exactly.
std::vector<std::string> Received(const nlohmann::json& echo, const std::string& name) {
  return testing_support::HeaderValues(echo, name);
}

std::vector<std::string> ReceivedNames(const nlohmann::json& echo) {
  std::vector<std::string> names;
  for (const auto& h : echo.at("headers")) names.push_back(h[0]);
  return names;
}

// What the servers recorded, asked for over plain HTTP and never through the
// row's proxy: a proxy in the way would record, and could cut, the question.
nlohmann::json Recorded(const TestServer& srv, const std::string& listener, const std::string& path_contains) {
  testing_support::ClearProxyEnvironment();
  output::HTTP h;
  h.URL = srv.Http("/_requests");
  EXPECT_FALSE(h.Connect());
  nlohmann::json query{{"path_contains", path_contains}};
  if (!listener.empty()) query["listener"] = listener;
  auto [headers, body, err] = h.GetResponse(query.dump());
  EXPECT_FALSE(err) << err.Text();
  return nlohmann::json::parse(body);
}

std::shared_ptr<output::HeaderTable> Table(output::HeaderTable t) { return std::make_shared<output::HeaderTable>(std::move(t)); }

struct RequestCase {
  std::string name;
  std::function<void(output::HTTP&, const TestServer&)> setup;
  std::string body;
  // Empty: success expected; otherwise a part of the error text.
  std::function<std::string(const TestServer&)> error;
  std::function<void(const output::Header&, const std::string&, const TestServer&)> check;
};

// Failures name the row, not its bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

std::string NoError(const TestServer&) { return ""; }

nlohmann::json Echo(const std::string& body) { return nlohmann::json::parse(body); }

const std::vector<RequestCase>& RequestCases() {
  using output::HTTP;
  static const std::vector<RequestCase> cases = {
      {"post_with_defaults",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/echo/defaults"); },
       "{\"version\":1234}", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         auto e = Echo(body);
         EXPECT_EQ(e["method"], "POST");
         EXPECT_EQ(e["body"], "{\"version\":1234}");
         EXPECT_EQ(Received(e, "User-Agent"), std::vector<std::string>{"quillmarupdater"});
         EXPECT_EQ(Received(e, "Content-Type"), std::vector<std::string>{"text/plain; charset=utf-8"});
         EXPECT_EQ(Received(e, "Content-Length"), std::vector<std::string>{"16"});
       }},
      {"lower_case_put_is_sent_as_put",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/echo/put"); h.Method = "put"; },
       "x", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) { EXPECT_EQ(Echo(body)["method"], "PUT"); }},
      {"large_body_is_sent_whole_without_expect",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/echo/large"); },
       std::string(200000, 'b'), NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         auto e = Echo(body);
         EXPECT_EQ(e["body"].get<std::string>().size(), 200000u);
         EXPECT_TRUE(Received(e, "Expect").empty());
       }},
      {"header_names_are_canonical_and_configured_values_replace_defaults",
       [](HTTP& h, const TestServer& s) {
         h.URL = s.Http("/echo/headers");
         h.Headers = Table({{"app-acc", "42"}, {"ASSET-TOKEN", "tok"}, {"x-custom-NAME", "v"},
                            {"content-type", "application/json"}, {"user-agent", "custom-agent"}});
       },
       "{}", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         auto e = Echo(body);
         EXPECT_EQ(Received(e, "App-Acc"), std::vector<std::string>{"42"});
         EXPECT_EQ(Received(e, "Asset-Token"), std::vector<std::string>{"tok"});
         EXPECT_EQ(Received(e, "X-Custom-Name"), std::vector<std::string>{"v"});
         EXPECT_EQ(Received(e, "Content-Type"), std::vector<std::string>{"application/json"});
         EXPECT_EQ(Received(e, "User-Agent"), std::vector<std::string>{"custom-agent"});
         for (const auto& n : ReceivedNames(e)) EXPECT_NE(n, "app-acc");
       }},
      {"configured_host_in_any_case_sets_the_host",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/echo/host"); h.Headers = Table({{"hOsT", "agent.example.test"}}); },
       "", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         EXPECT_EQ(Received(Echo(body), "Host"), std::vector<std::string>{"agent.example.test"});
       }},
      {"status_204_is_success_with_empty_body",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/status/204"); },
       "", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) { EXPECT_EQ(body, ""); }},
      {"status_404_returns_body_headers_and_status_error",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/status/404"); },
       "", [](const TestServer& s) { return "when writing to [" + s.Http("/status/404") + "] received status code: 404"; },
       [](const output::Header& headers, const std::string& body, const TestServer&) {
         EXPECT_EQ(body, "status 404");
         ASSERT_EQ(headers.count("X-Test"), 1u);
         EXPECT_EQ(headers.at("X-Test"), (std::vector<std::string>{"a", "b"}));
       }},
      {"status_500_returns_body_and_status_error",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/status/500"); },
       "", [](const TestServer&) { return std::string("received status code: 500"); },
       [](const output::Header&, const std::string& body, const TestServer&) { EXPECT_EQ(body, "status 500"); }},
      {"ten_redirects_are_followed",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/redirect/10/ten"); },
       "", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) { EXPECT_EQ(Echo(body)["path"], "/echo/ten"); }},
      {"an_eleventh_redirect_fails",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/redirect/11/eleven"); },
       "", [](const TestServer&) { return std::string("stopped after 10 redirects"); }, nullptr},
      {"time_limit_covers_waiting_for_headers",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/slow?ms=3000"); h.Timeout.Duration = 400'000'000; },
       "", [](const TestServer& s) { return text::Sprintf("Post %q: time limit of 400ms exceeded while awaiting headers", s.Http("/slow?ms=3000")); },
       nullptr},
      {"body_that_stalls_past_the_time_limit_is_an_error_with_the_partial_body",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/stall?after=100&ms=3000"); h.Timeout.Duration = 600'000'000; },
       "", [](const TestServer&) { return std::string("error while reading response body: "); },
       [](const output::Header&, const std::string& body, const TestServer&) { EXPECT_EQ(body.size(), 100u); }},
      {"refused_connection_fails_with_method_and_url",
       [](HTTP& h, const TestServer&) { h.URL = "http://127.0.0.1:1/echo/refused"; },
       "", [](const TestServer&) { return std::string("Post \"http://127.0.0.1:1/echo/refused\": "); }, nullptr},
      {"http_proxy_without_scheme_is_used",
       [](HTTP& h, const TestServer& s) {
         platform::SetEnv("HTTP_PROXY", "127.0.0.1:" + std::to_string(s.proxy));
         h.URL = s.Http("/echo/via-http-proxy");
       },
       "", NoError,
       [](const output::Header&, const std::string&, const TestServer& s) {
         EXPECT_EQ(Recorded(s, "proxy", "/echo/via-http-proxy").size(), 1u);
       }},
      {"lower_case_https_proxy_tunnels",
       [](HTTP& h, const TestServer& s) {
         platform::SetEnv("https_proxy", "http://127.0.0.1:" + std::to_string(s.proxy));
         h.URL = s.Https("/echo/via-connect");
         h.TLSCA = s.File("ca.pem");
       },
       "", NoError,
       [](const output::Header&, const std::string&, const TestServer& s) {
         auto got = Recorded(s, "proxy", "localhost:" + std::to_string(s.https));
         ASSERT_FALSE(got.empty());
         EXPECT_EQ(got.back()["method"], "CONNECT");
       }},
      {"proxy_credentials_are_sent_decoded",
       [](HTTP& h, const TestServer& s) {
         platform::SetEnv("HTTP_PROXY", "http://pro%40xy:se%3Acret@127.0.0.1:" + std::to_string(s.proxy_auth));
         h.URL = s.Http("/echo/via-auth-proxy");
       },
       "", NoError,
       [](const output::Header&, const std::string&, const TestServer& s) {
         auto got = Recorded(s, "proxy_auth", "/echo/via-auth-proxy");
         ASSERT_FALSE(got.empty());
         EXPECT_EQ(testing_support::HeaderValues(got.back(), "Proxy-Authorization"),
                   std::vector<std::string>{"Basic cHJvQHh5OnNlOmNyZXQ="});
       }},
      {"https_proxy_is_spoken_to_over_tls_with_the_tls_settings",
       [](HTTP& h, const TestServer& s) {
         platform::SetEnv("HTTP_PROXY", "https://localhost:" + std::to_string(s.proxy_tls));
         h.URL = s.Http("/echo/via-tls-proxy");
         h.TLSCA = s.File("ca.pem");
       },
       "", NoError,
       [](const output::Header&, const std::string& body, const TestServer& s) {
         EXPECT_EQ(Echo(body)["path"], "/echo/via-tls-proxy");
         EXPECT_EQ(Recorded(s, "proxy_tls", "/echo/via-tls-proxy").size(), 1u);
       }},
      {"https_target_tunnels_through_an_https_proxy",
       [](HTTP& h, const TestServer& s) {
         platform::SetEnv("HTTPS_PROXY", "https://localhost:" + std::to_string(s.proxy_tls));
         h.URL = s.Https("/echo/tunnel-in-tls");
         h.TLSCA = s.File("ca.pem");
       },
       "", NoError,
       [](const output::Header&, const std::string& body, const TestServer& s) {
         // WinHTTP writes the absolute form inside the tunnel, which servers accept.
         EXPECT_TRUE(Echo(body)["path"].get<std::string>().ends_with("/echo/tunnel-in-tls")) << body;
         auto got = Recorded(s, "proxy_tls", "localhost:" + std::to_string(s.https));
         ASSERT_FALSE(got.empty());
         EXPECT_EQ(got.back()["method"], "CONNECT");
       }},
      {"https_proxy_that_the_ca_file_does_not_trust_is_refused",
       [](HTTP& h, const TestServer& s) {
         platform::SetEnv("HTTP_PROXY", "https://localhost:" + std::to_string(s.proxy_tls));
         h.URL = s.Http("/echo/via-untrusted-tls-proxy");
         h.TLSCA = s.File("other_ca.pem");
       },
       "", [](const TestServer&) { return std::string("tls: failed to verify certificate"); },
       [](const output::Header&, const std::string&, const TestServer& s) {
         EXPECT_TRUE(Recorded(s, "proxy_tls", "/echo/via-untrusted-tls-proxy").empty());
       }},
      {"credentials_in_the_url_are_sent_as_basic_authentication",
       [](HTTP& h, const TestServer& s) { h.URL = "http://us%40er:p%3Ass@localhost:" + std::to_string(s.http) + "/echo/creds"; },
       "", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         EXPECT_EQ(Received(Echo(body), "Authorization"), std::vector<std::string>{"Basic dXNAZXI6cDpzcw=="});
       }},
      {"url_credentials_do_not_follow_a_redirect_to_another_host",
       [](HTTP& h, const TestServer& s) {
         h.URL = "http://u:p@localhost:" + std::to_string(s.http) + "/redirect-to?url=http://127.0.0.1:" +
                 std::to_string(s.http) + "/echo/other-host";
       },
       "", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         auto e = Echo(body);
         EXPECT_EQ(e["path"], "/echo/other-host");
         EXPECT_TRUE(Received(e, "Authorization").empty());
       }},
      {"identity_headers_stay_behind_on_a_redirect_to_another_port",
       [](HTTP& h, const TestServer& s) {
         h.URL = s.Http("/redirect-to?url=" + s.HttpOther("/echo/identity-other-port"));
         h.Headers = Table({{"Asset-Token", "tok"}, {"App-Acc", "7"}, {"Asset-Id", "9"}, {"x-configured", "v"}});
       },
       "{}", NoError,
       [](const output::Header&, const std::string&, const TestServer& s) {
         auto got = Recorded(s, "http_other", "/echo/identity-other-port");
         ASSERT_EQ(got.size(), 1u);
         for (const char* name : {"Asset-Token", "App-Acc", "Asset-Id", "X-Configured"}) {
           EXPECT_TRUE(Received(got[0], name).empty()) << name;
         }
         EXPECT_EQ(Received(got[0], "User-Agent"), std::vector<std::string>{"quillmarupdater"});
       }},
      {"identity_headers_follow_a_redirect_on_the_same_origin",
       [](HTTP& h, const TestServer& s) {
         h.URL = s.Http("/redirect-to?url=/echo/identity-same-origin");
         h.Headers = Table({{"Asset-Token", "tok"}, {"x-configured", "v"}});
       },
       "{}", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         auto e = Echo(body);
         EXPECT_EQ(e["path"], "/echo/identity-same-origin");
         EXPECT_EQ(Received(e, "Asset-Token"), std::vector<std::string>{"tok"});
         EXPECT_EQ(Received(e, "X-Configured"), std::vector<std::string>{"v"});
       }},
      {"https_to_http_redirect_is_refused_for_a_request_with_identity_headers",
       [](HTTP& h, const TestServer& s) {
         h.URL = s.Https("/redirect-to?url=" + s.Http("/echo/identity-downgrade"));
         h.TLSCA = s.File("ca.pem");
         h.Headers = Table({{"Asset-Token", "tok"}});
       },
       "{}", [](const TestServer& s) {
         return text::Sprintf("Post %q: redirect from https to http refused: the request carries credentials",
                              s.Https("/redirect-to?url=" + s.Http("/echo/identity-downgrade")));
       },
       [](const output::Header&, const std::string&, const TestServer& s) {
         EXPECT_TRUE(Recorded(s, "http", "/echo/identity-downgrade").empty());
       }},
      {"https_to_http_redirect_is_followed_by_a_request_without_identity",
       [](HTTP& h, const TestServer& s) {
         h.URL = s.Https("/redirect-to?url=" + s.Http("/echo/bare-downgrade"));
         h.TLSCA = s.File("ca.pem");
       },
       "{}", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         EXPECT_EQ(Echo(body)["path"], "/echo/bare-downgrade");
       }},
      {"error_texts_hide_the_password_of_the_url",
       [](HTTP& h, const TestServer& s) { h.URL = "http://u:secret@localhost:" + std::to_string(s.http) + "/status/500"; },
       "", [](const TestServer& s) { return "when writing to [http://u:***@localhost:" + std::to_string(s.http) + "/status/500]"; },
       nullptr},
      {"header_value_with_crlf_is_refused_before_sending",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/echo/crlf-value"); h.Headers = Table({{"asset-id", "7\r\nX-Injected: 1"}}); },
       "", [](const TestServer&) { return std::string("invalid header field value for \"Asset-Id\""); },
       [](const output::Header&, const std::string&, const TestServer& s) {
         EXPECT_TRUE(Recorded(s, "", "/echo/crlf-value").empty());
       }},
      {"header_name_with_lf_is_refused_before_sending",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/echo/crlf-name"); h.Headers = Table({{"x-a\nX-Injected", "1"}}); },
       "", [](const TestServer&) { return std::string("invalid header field name "); },
       [](const output::Header&, const std::string&, const TestServer& s) {
         EXPECT_TRUE(Recorded(s, "", "/echo/crlf-name").empty());
       }},
      {"header_with_empty_value_is_sent_empty",
       [](HTTP& h, const TestServer& s) { h.URL = s.Http("/echo/empty-token"); h.Headers = Table({{"asset-token", ""}, {"app-acc", "1"}}); },
       "", NoError,
       [](const output::Header&, const std::string& body, const TestServer&) {
         auto e = Echo(body);
         EXPECT_EQ(Received(e, "Asset-Token"), std::vector<std::string>{""});
         EXPECT_EQ(Received(e, "App-Acc"), std::vector<std::string>{"1"});
       }},
      {"time_limit_covers_a_stalled_tls_handshake",
       [](HTTP& h, const TestServer& s) {
         h.URL = "https://localhost:" + std::to_string(s.silent) + "/echo/stalled";
         h.TLSCA = s.File("ca.pem");
         h.Timeout.Duration = 400'000'000;
       },
       "", [](const TestServer& s) {
         return text::Sprintf("Post %q: time limit of 400ms exceeded while awaiting headers",
                              "https://localhost:" + std::to_string(s.silent) + "/echo/stalled");
       },
       nullptr},
      {"no_proxy_bypasses_the_proxy",
       [](HTTP& h, const TestServer& s) {
         platform::SetEnv("http_proxy", "127.0.0.1:" + std::to_string(s.proxy));
         platform::SetEnv("NO_PROXY", "example.org, localhost");
         h.URL = s.Http("/echo/bypassed");
       },
       "", NoError,
       [](const output::Header&, const std::string&, const TestServer& s) {
         EXPECT_TRUE(Recorded(s, "proxy", "/echo/bypassed").empty());
       }},
  };
  return cases;
}

class RequestTable : public ServerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTable, GetResponse) {
  const auto& c = GetParam();
  output::HTTP h;
  c.setup(h, srv());
  ASSERT_FALSE(h.Connect());
  const auto start = std::chrono::steady_clock::now();
  auto [headers, body, err] = h.GetResponse(c.body);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string want = c.error(srv());
  if (want.empty()) {
    EXPECT_FALSE(err) << err.Text();
  } else {
    EXPECT_NE(err.Text().find(want), std::string::npos) << err.Text() << "\nwanted: " << want;
  }
  EXPECT_LT(took, std::chrono::seconds(2)) << "no case may wait out a server's delay";
  if (c.check) c.check(headers, body, srv());
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestTable, ::testing::ValuesIn(RequestCases()),
                         [](const auto& info) { return info.param.name; });

// TLS settings on the wire: verification, the CA file as the only roots,
// client certificates, and the same settings after a redirect.
enum class Server { kHttps, kClientAuth, kOptionalClientAuth };

struct TLSCase {
  std::string name;
  std::function<void(output::HTTP&, const TestServer&)> setup;
  Server server;
  std::string error = {};        // part of the error text; empty: success
  std::string client_cert = {};  // the client certificate's name the server saw
  bool ec_key = false;
  bool via_http_redirect = false;  // the request starts on plain HTTP and is redirected there
};

void PrintTo(const TLSCase& c, std::ostream* os) { *os << c.name; }

const char* ListenerName(Server s) {
  switch (s) {
    case Server::kHttps: return "https";
    case Server::kClientAuth: return "https_client_auth";
    case Server::kOptionalClientAuth: return "https_optional_client_auth";
  }
  return "";
}

std::string ServerURL(const TestServer& srv, Server s, const std::string& path) {
  switch (s) {
    case Server::kHttps: return srv.Https(path);
    case Server::kClientAuth: return srv.ClientAuth(path);
    case Server::kOptionalClientAuth: return srv.OptionalClientAuth(path);
  }
  return "";
}

const std::vector<TLSCase>& TLSCases() {
  using output::HTTP;
  static const std::vector<TLSCase> cases = {
      // WinHTTP under Wine reports this as a failed handshake, without the reason.
      {"system_roots_do_not_trust_the_test_ca", [](HTTP&, const TestServer&) {}, Server::kHttps, "tls: "},
      {"skip_verify_accepts_any_server", [](HTTP& h, const TestServer&) { h.InsecureSkipVerify = true; }, Server::kHttps},
      {"ca_file_is_trusted", [](HTTP& h, const TestServer& s) { h.TLSCA = s.File("ca.pem"); }, Server::kHttps},
      {"ca_file_is_the_only_trust", [](HTTP& h, const TestServer& s) { h.TLSCA = s.File("other_ca.pem"); },
       Server::kHttps, "tls: failed to verify certificate"},
      {"older_ca_name_is_used_alone", [](HTTP& h, const TestServer& s) { h.SSLCA = s.File("ca.pem"); }, Server::kHttps},
      {"new_ca_name_wins_over_older",
       [](HTTP& h, const TestServer& s) { h.TLSCA = s.File("other_ca.pem"); h.SSLCA = s.File("ca.pem"); },
       Server::kHttps, "tls: failed to verify certificate"},
      {"redirect_to_an_untrusted_server_sends_it_nothing",
       [](HTTP& h, const TestServer& s) { h.TLSCA = s.File("other_ca.pem"); }, Server::kHttps,
       "tls: failed to verify certificate", "", false, true},
      {"certificate_without_key_presents_none",
       [](HTTP& h, const TestServer& s) { h.TLSCA = s.File("ca.pem"); h.TLSCert = s.File("client_rsa.pem"); },
       Server::kClientAuth, "Post \""},
      {"certificate_without_key_goes_on_when_the_server_only_asks",
       [](HTTP& h, const TestServer& s) { h.TLSCA = s.File("ca.pem"); h.TLSCert = s.File("client_rsa.pem"); },
       Server::kOptionalClientAuth},
      {"rsa_pkcs1_client_certificate",
       [](HTTP& h, const TestServer& s) {
         h.TLSCA = s.File("ca.pem"); h.TLSCert = s.File("client_rsa.pem"); h.TLSKey = s.File("client_rsa_pkcs1.key");
       }, Server::kClientAuth, "", "quillmar-client-rsa"},
      {"redirect_from_http_keeps_the_tls_settings_and_client_certificate",
       [](HTTP& h, const TestServer& s) {
         h.TLSCA = s.File("ca.pem"); h.TLSCert = s.File("client_rsa.pem"); h.TLSKey = s.File("client_rsa_pkcs1.key");
       }, Server::kClientAuth, "", "quillmar-client-rsa", false, true},
      {"rsa_pkcs8_client_certificate_by_older_names",
       [](HTTP& h, const TestServer& s) {
         h.SSLCA = s.File("ca.pem"); h.SSLCert = s.File("client_rsa.pem"); h.SSLKey = s.File("client_rsa_pkcs8.key");
       }, Server::kClientAuth, "", "quillmar-client-rsa"},
      {"ec_sec1_client_certificate",
       [](HTTP& h, const TestServer& s) {
         h.TLSCA = s.File("ca.pem"); h.TLSCert = s.File("client_ec.pem"); h.TLSKey = s.File("client_ec_sec1.key");
       }, Server::kClientAuth, "", "quillmar-client-ec", true},
      {"ec_pkcs8_client_certificate",
       [](HTTP& h, const TestServer& s) {
         h.TLSCA = s.File("ca.pem"); h.TLSCert = s.File("client_ec.pem"); h.TLSKey = s.File("client_ec_pkcs8.key");
       }, Server::kClientAuth, "", "quillmar-client-ec", true},
  };
  return cases;
}

void RunTLSCase(const TLSCase& c, const TestServer& srv) {
  if (c.ec_key && testing_support::UnderWine()) {
    GTEST_SKIP() << "Wine 8 cannot sign with EC client keys by any route (Windows does, through NCrypt)";
  }
  const std::string path = "/echo/" + c.name;
  output::HTTP h;
  h.URL = ServerURL(srv, c.server, path);
  if (c.via_http_redirect) h.URL = srv.Http("/redirect-to?url=" + h.URL);
  c.setup(h, srv);
  ASSERT_FALSE(h.Connect());
  auto [headers, body, err] = h.GetResponse("");
  if (c.error.empty()) {
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Echo(body)["client_cert"], c.client_cert.empty() ? nlohmann::json() : nlohmann::json(c.client_cert));
  } else {
    EXPECT_NE(err.Text().find(c.error), std::string::npos) << err.Text();
    EXPECT_TRUE(Recorded(srv, ListenerName(c.server), path).empty()) << "nothing may reach an untrusted server";
  }
}

class TLSTable : public ServerTest, public ::testing::WithParamInterface<TLSCase> {};

TEST_P(TLSTable, Handshake) { RunTLSCase(GetParam(), srv()); }

INSTANTIATE_TEST_SUITE_P(Cases, TLSTable, ::testing::ValuesIn(TLSCases()),
                         [](const auto& info) { return info.param.name; });

// With the test CA among the system's roots. These rows run in a process of
// their own (the test tovrin_output_tests_system_store sets
// QM_SYSTEM_STORE_PASS): Wine's chain engine reads the root store once per
// process, so the CA must be there before the first TLS exchange.
class SystemStoreTable : public ServerTest, public ::testing::WithParamInterface<TLSCase> {
 protected:
  static void SetUpTestSuite() {
    if (!platform::LookupEnv("QM_SYSTEM_STORE_PASS") || !testing_support::SharedTestServer().Load()) return;
    trust_ = std::make_unique<testing_support::SystemTrust>(testing_support::SharedTestServer().File("ca.pem"));
  }
  static void TearDownTestSuite() { trust_.reset(); }
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    if (!trust_) GTEST_SKIP() << "runs in the pass where the test CA is a system root (tovrin_output_tests_system_store)";
    ASSERT_EQ(trust_->Error(), "");
  }
  static inline std::unique_ptr<testing_support::SystemTrust> trust_;
};

TEST_P(SystemStoreTable, Handshake) { RunTLSCase(GetParam(), srv()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemStoreTable,
    ::testing::Values(
        TLSCase{"system_store_that_holds_the_test_ca_is_trusted", [](output::HTTP&, const TestServer&) {},
                Server::kHttps},
        TLSCase{"ca_file_replaces_a_system_store_that_trusts_the_server",
                [](output::HTTP& h, const TestServer& s) { h.TLSCA = s.File("other_ca.pem"); }, Server::kHttps,
                "tls: failed to verify certificate"}),
    [](const auto& info) { return info.param.name; });

// Bad TLS files fail at Connect with the settings' error texts, and the
// record is left without a client.
TEST_F(ServerTest, TLSFileErrorsFailConnect) {
  const std::string missing = srv().File("missing.pem");
  struct FileCase {
    std::function<void(output::HTTP&)> setup;
    std::string error;
  };
  const std::vector<FileCase> cases = {
      {[&](output::HTTP& h) { h.TLSCA = missing; },
       text::Sprintf("could not read certificate %q: open %s: ", missing, missing)},
      {[&](output::HTTP& h) { h.TLSCA = srv().File("client_rsa_pkcs8.key"); },
       text::Sprintf("could not parse any PEM certificates %q", srv().File("client_rsa_pkcs8.key"))},
      {[&](output::HTTP& h) { h.TLSCA = srv().File("not_pem.txt"); },
       text::Sprintf("could not parse any PEM certificates %q", srv().File("not_pem.txt"))},
      {[&](output::HTTP& h) { h.TLSCert = srv().File("client_rsa.pem"); h.TLSKey = srv().File("stray_rsa.key"); },
       text::Sprintf("could not load keypair %s:%s: tls: private key does not match public key",
                     srv().File("client_rsa.pem"), srv().File("stray_rsa.key"))},
      {[&](output::HTTP& h) { h.TLSCert = srv().File("client_rsa.pem"); h.TLSKey = missing; },
       text::Sprintf("could not load keypair %s:%s: open %s: ", srv().File("client_rsa.pem"), missing, missing)},
      {[&](output::HTTP& h) { h.TLSCert = srv().File("client_rsa_pkcs1.key"); h.TLSKey = srv().File("client_rsa_pkcs1.key"); },
       "tls: failed to find any PEM data in certificate input"},
      {[&](output::HTTP& h) { h.TLSCert = srv().File("client_rsa.pem"); h.TLSKey = srv().File("client_rsa.pem"); },
       "tls: found a certificate rather than a key in the PEM for the private key"},
  };
  for (const auto& c : cases) {
    output::HTTP h;
    h.URL = srv().Https("/echo/never");
    c.setup(h);
    const auto err = h.Connect();
    EXPECT_TRUE(err.Text().starts_with(c.error) || err.Text().find(c.error) != std::string::npos)
        << err.Text() << "\nwanted: " << c.error;
    EXPECT_FALSE(h.HasClient());
    auto [headers, body, req_err] = h.GetResponse("x");
    EXPECT_TRUE(req_err);
  }
}

// FNV-1a (64 bits) of a file, as the server computes it.
std::string Fnv1a64(const std::string& path) {
  std::ifstream in(paths::FromUtf8(path), std::ios::binary);
  std::uint64_t h = 0xcbf29ce484222325ULL;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= static_cast<unsigned char>(buf[i]);
      h *= 0x100000001b3ULL;
    }
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

class Download : public ServerTest {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(Download, LargeFileArrivesWholeAndReplacesAnOlderOne) {
  const std::string file = dir_.Write("patch_S.zip", std::string(20'000'000, 'o'));
  output::HTTP h;
  h.URL = srv().Http("/redirect-to?url=/download/8388608");  // redirects are followed
  ASSERT_FALSE(h.DownloadFile(file));
  EXPECT_EQ(std::filesystem::file_size(paths::FromUtf8(file)), 8388608u);
  // The server's hash of the same content (see tools/testserver/app.py).
  output::HTTP probe;
  probe.URL = srv().Http("/download/8388608");
  ASSERT_FALSE(probe.Connect());
  auto [headers, body, err] = probe.GetResponse("");
  ASSERT_FALSE(err);
  ASSERT_EQ(headers.count("X-Fnv1a64"), 1u);
  EXPECT_EQ(Fnv1a64(file), headers.at("X-Fnv1a64").front());
}

TEST_F(Download, OnlyStatus200IsAccepted) {
  for (const auto& [code, text] : std::vector<std::pair<int, std::string>>{
           {206, "206 Partial Content"}, {304, "304 Not Modified"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"}}) {
    const std::string file = dir_.Child("status_" + std::to_string(code));
    output::HTTP h;
    h.URL = srv().Http("/status/" + std::to_string(code));
    EXPECT_EQ(h.DownloadFile(file).Text(), "bad status: while downloading file " + text);
    EXPECT_FALSE(std::filesystem::exists(paths::FromUtf8(file))) << code;
  }
}

TEST_F(Download, ServerThatStopsSendingFailsAfterTheStallLimit) {
  const std::string file = dir_.Child("stalled.zip");
  output::HTTP h;
  h.URL = srv().Http("/stall?after=1000&ms=4000");
  h.DownloadStallLimit = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  const auto err = h.DownloadFile(file);
  EXPECT_NE(err.Text().find("no data received for 1s"), std::string::npos) << err.Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(std::filesystem::file_size(paths::FromUtf8(file)), 1000u);
}

TEST_F(Download, UnreachableServerAndUnwritableFileFail) {
  output::HTTP h;
  h.URL = "http://127.0.0.1:1/patch.zip";
  EXPECT_TRUE(h.DownloadFile(dir_.Child("x")).Text().starts_with("Get \"http://127.0.0.1:1/patch.zip\": "));
  output::HTTP w;
  w.URL = srv().Http("/download/10");
  const auto err = w.DownloadFile(dir_.Child("no-such-folder/x"));
  EXPECT_TRUE(err.Text().starts_with("open ")) << err.Text();
}

}  // namespace
