#include "common/config/connect_prop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// The rendering goes into log lines: every credential it could carry is
// hidden, and the rest keeps its place so the lines read the same.
TEST(ConnectPropText, HidesCredentialsAndKeepsTheShape) {
  struct Case {
    const char* name;
    std::function<void(config::ConnectProp&)> set;
    const char* text;
  } cases[] = {
      {"defaults", [](config::ConnectProp&) {}, "{http://127.0.0.1:80 {5m0s} POST   map[] {   false   } <nil> 0}"},
      {"password in the URL",
       [](config::ConnectProp& p) { p.URL = "https://agent:s3cret@rmm.example/patch"; },
       "{https://agent:***@rmm.example/patch {5m0s} POST   map[] {   false   } <nil> 0}"},
      {"user and password",
       [](config::ConnectProp& p) {
         p.Username = "agent";
         p.Password = "s3cret";
       },
       "{http://127.0.0.1:80 {5m0s} POST agent *** map[] {   false   } <nil> 0}"},
      {"header values",
       [](config::ConnectProp& p) {
         p.Headers = {{"asset-token", "tok-123"}, {"Content-Type", "application/json"}, {"X-Empty", ""}};
       },
       "{http://127.0.0.1:80 {5m0s} POST   map[Content-Type:*** X-Empty: asset-token:***] {   false   } <nil> 0}"},
      {"every field",
       [](config::ConnectProp& p) {
         p.URL = "https://rmm.example/t";
         p.Timeout.Duration = 5'000'000'000;
         p.Method = "PUT";
         p.Username = "u";
         p.Password = "p";
         p.Headers = {{"k", "v"}};
         p.TLSCA = "ca.pem";
         p.TLSCert = "cert.pem";
         p.TLSKey = "key.pem";
         p.InsecureSkipVerify = true;
         p.SSLCA = "sslca";
         p.SSLCert = "sslcert";
         p.SSLKey = "sslkey";
         p.Client = std::make_shared<int>(1);
         p.LastConfUpdated = 42;
       },
       "{https://rmm.example/t {5s} PUT u *** map[k:***] {ca.pem cert.pem key.pem true sslca sslcert sslkey} 0x1 42}"},
  };
  for (const auto& c : cases) {
    auto prop = config::NewConnectProp();
    c.set(*prop);
    EXPECT_EQ(config::ToText(*prop), c.text) << c.name;
  }
}

}  // namespace
