// The test server started by tools/testserver/run_with_server.py, as the
// test programs see it: ports on 127.0.0.1 and the certificate folder.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/base/paths.h"
#include "common/platform/env.h"

namespace testing_support {

struct TestServer {
  int http = 0;
  int http_other = 0;  // plain HTTP on another port: another origin
  int https = 0;
  int https_client_auth = 0;
  int https_optional_client_auth = 0;  // asks for a client certificate, goes on without
  int silent = 0;                      // accepts and never answers: a handshake stalls
  int proxy = 0;
  int proxy_auth = 0;                  // answers 407 until Proxy-Authorization is sent
  int proxy_tls = 0;                   // the proxy behind TLS (an https:// proxy)
  std::string dir;

  // False when the program runs without the driver.
  bool Load() {
    auto text = platform::LookupEnv("QM_TESTSERVER");
    if (!text) return false;
    auto j = nlohmann::json::parse(*text);
    http = j.at("http");
    http_other = j.at("http_other");
    https = j.at("https");
    https_client_auth = j.at("https_client_auth");
    https_optional_client_auth = j.at("https_optional_client_auth");
    silent = j.at("silent");
    proxy = j.at("proxy");
    proxy_auth = j.at("proxy_auth");
    proxy_tls = j.at("proxy_tls");
    dir = j.at("dir");
    return true;
  }

  std::string File(const std::string& name) const { return paths::Join(dir, name); }
  std::string Http(const std::string& path) const { return "http://localhost:" + std::to_string(http) + path; }
  std::string HttpOther(const std::string& path) const {
    return "http://localhost:" + std::to_string(http_other) + path;
  }
  std::string Https(const std::string& path) const { return "https://localhost:" + std::to_string(https) + path; }
  std::string ClientAuth(const std::string& path) const {
    return "https://localhost:" + std::to_string(https_client_auth) + path;
  }
  std::string OptionalClientAuth(const std::string& path) const {
    return "https://localhost:" + std::to_string(https_optional_client_auth) + path;
  }
};

// True when a Windows test program runs under Wine.
bool UnderWine();

// Handle closes the platform's HTTP library refused so far in this process
// (a handle closed twice); always 0 where the library has no such handles.
unsigned long RefusedHandleCloses();

// Makes the certificates of a PEM file trusted roots of the system store the
// HTTP backend reads, for the life of the object: on Linux by pointing
// SSL_CERT_FILE at the file, on Windows by adding them to the local
// machine's root store (and removing them again). Error() is empty when it
// worked.
class SystemTrust {
 public:
  explicit SystemTrust(const std::string& pem_file);
  ~SystemTrust();
  SystemTrust(const SystemTrust&) = delete;
  SystemTrust& operator=(const SystemTrust&) = delete;
  const std::string& Error() const { return error_; }

 private:
  std::string error_;
  std::string saved_;               // Linux: the variable's earlier value
  std::vector<std::string> added_;  // Windows: the certificates added (DER)
};

// The one test server of the process, as the driver described it.
inline TestServer& SharedTestServer() {
  static TestServer server;
  return server;
}

// No proxy from the environment: the requests that follow go direct.
inline void ClearProxyEnvironment() {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
    platform::SetEnv(name, "");
  }
}

// Tests that talk to the test server: skipped without the driver, and run
// with no proxy from the environment unless a test sets one.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SharedTestServer().Load()) GTEST_SKIP() << "run through tools/testserver/run_with_server.py";
    ClearProxyEnvironment();
  }
  const TestServer& srv() const { return SharedTestServer(); }
};

// Values of one header of a request as the server recorded or echoed it,
// names compared exactly.
inline std::vector<std::string> HeaderValues(const nlohmann::json& request, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& h : request.at("headers"))
    if (h[0] == name) values.push_back(h[1]);
  return values;
}

}  // namespace testing_support
