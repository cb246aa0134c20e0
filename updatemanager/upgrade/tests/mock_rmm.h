// Talking to the mock management server from a test: choosing answers,
// registering packages and reading what the server received.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "updatemanager/output/http.h"
#include "common/output/tests/test_server.h"

namespace testing_support {

class MockRmm {
 public:
  MockRmm(const TestServer& server, std::string scenario) : server_(server), scenario_(std::move(scenario)) {}

  // Base URL of this scenario's endpoints: RMM_URL and RMM_LAMBDA_URL alike.
  std::string Base() const { return server_.Http("/t/" + scenario_); }

  void Answer(const std::string& endpoint, int status, const nlohmann::json& value) const {
    Control("/_mock/answer", {{"scenario", scenario_}, {"endpoint", endpoint}, {"status", status}, {"json", value}});
  }
  void AnswerRaw(const std::string& endpoint, int status, const std::string& body) const {
    Control("/_mock/answer", {{"scenario", scenario_}, {"endpoint", endpoint}, {"status", status}, {"body", body}});
  }

  // Serves bytes at Base() + "/packages/" + name.
  void Package(const std::string& name, const std::string& bytes) const {
    Post("/_mock/package/" + name + "?scenario=" + scenario_, bytes);
  }

  // Requests this scenario's endpoints received, oldest first.
  nlohmann::json Received(const std::string& endpoint_path) const {
    return Post("/_requests", nlohmann::json{{"path_contains", "/t/" + scenario_ + endpoint_path}}.dump());
  }

 private:
  void Control(const std::string& path, const nlohmann::json& request) const { Post(path, request.dump()); }

  nlohmann::json Post(const std::string& path, const std::string& body) const {
    output::HTTP h;
    h.URL = server_.Http(path);
    if (h.Connect()) return nullptr;
    auto [headers, answer, err] = h.GetResponse(body);
    if (err) return nullptr;
    return nlohmann::json::parse(answer, nullptr, false);
  }

  const TestServer& server_;
  std::string scenario_;
};

}  // namespace testing_support
