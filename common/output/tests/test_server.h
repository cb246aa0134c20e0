// The test server started by tools/testserver/run_with_server.py, as the
// test programs see it: ports on 127.0.0.1 and the certificate folder.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "base/paths.h"
#include "platform/env.h"

namespace testing_support {

struct TestServer {
  int http = 0;
  int https = 0;
  int https_client_auth = 0;
  int proxy = 0;
  std::string dir;

  // False when the program runs without the driver.
  bool Load() {
    auto text = platform::LookupEnv("QM_TESTSERVER");
    if (!text) return false;
    auto j = nlohmann::json::parse(*text);
    http = j.at("http");
    https = j.at("https");
    https_client_auth = j.at("https_client_auth");
    proxy = j.at("proxy");
    dir = j.at("dir");
    return true;
  }

  std::string File(const std::string& name) const { return paths::Join(dir, name); }
  std::string Http(const std::string& path) const { return "http://localhost:" + std::to_string(http) + path; }
  std::string Https(const std::string& path) const { return "https://localhost:" + std::to_string(https) + path; }
  std::string ClientAuth(const std::string& path) const {
    return "https://localhost:" + std::to_string(https_client_auth) + path;
  }
};

// True when a Windows test program runs under Wine.
bool UnderWine();

}  // namespace testing_support
