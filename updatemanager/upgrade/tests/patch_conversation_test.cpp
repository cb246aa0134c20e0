// The two patch conversations against the mock management server, on the
// platform's HTTP backend (libcurl natively, WinHTTP under Wine).
#include <gtest/gtest.h>

#include "common/base/log.h"
#include "updatemanager/upgrade/tests/mock_rmm.h"
#include "common/testing/log_capture.h"
#include "updatemanager/upgrade/patch_messages.h"
#include "updatemanager/upgrade/upgrade.h"

namespace {

using testing_support::HeaderValues;
using testing_support::MockRmm;
using testing_support::TestServer;

// The fixture adds log capture to ServerTest. Each test builds a configuration aimed at its own
// scenario on the mock server.
class PatchConversation : public testing_support::ServerTest {
 protected:

  // A configuration as the template builds it, pointed at this scenario.
  std::shared_ptr<config::Config> ConfigFor(const MockRmm& rmm) {
    auto conf = std::make_shared<config::Config>();
    // Both endpoints get a timeout of 10'000'000'000 nanoseconds, that is ten seconds, and a JSON
    // content type.
    for (auto* ep : {&conf->PatchInfo, &conf->PatchStatus}) {
      *ep = config::NewConnectProp();
      (*ep)->Timeout.Duration = 10'000'000'000LL;
      (*ep)->Headers = {{"Content-Type", "application/json"}};
    }
    conf->PatchInfo->URL = rmm.Base() + "/rmm-web/rmmagent/getpatch";
    conf->PatchStatus->URL = rmm.Base() + "/rmm-web/rmmagent/patchstatus";
    // TenentId, AssetId and SecKey become the App-Acc, Asset-Id and Asset-Token headers, as the
    // first test checks.
    conf->TenentInfo = std::make_shared<config::TenentDetails>();
    conf->TenentInfo->TenentId = 4242;
    conf->TenentInfo->AssetId = 77;
    conf->TenentInfo->SecKey = "tok-1";
    // The version is what the request body carries.
    conf->Version = 1234;
    return conf;
  }

  testing_support::ScopedLogCapture log;
};

TEST_F(PatchConversation, PatchInformationRequestAndAnswer) {
  MockRmm rmm(srv(), "info-ok");
  // The answer's keys are written in mixed case ("Action", "VERSION") and still decode, because
  // member names match without regard to case.
  rmm.Answer("getpatch", 200,
             {{"Action", "upgrade"}, {"VERSION", 1234}, {"downloadurl", "http://x/p.zip"}, {"mdsum", "abc"}});
  auto conf = ConfigFor(rmm);
  auto [err, details] = upgrade::getPatchInformation(*conf);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(upgrade::ToText(*details), "{upgrade 1234 http://x/p.zip abc}");
  // The decoded record is logged once, in the same text form that ToText gives.
  EXPECT_EQ(log.text(), "{upgrade 1234 http://x/p.zip abc}|");

  const auto received = rmm.Received("/rmm-web/rmmagent/getpatch");
  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  EXPECT_EQ(r["method"], "POST");
  // The body is compact JSON with keys in a fixed order: os and osarch are constant, and only
  // version comes from the configuration.
  EXPECT_EQ(r["body"], R"({"os":"windows","osarch":"amd64","version":1234})");
  EXPECT_EQ(HeaderValues(r, "App-Acc"), std::vector<std::string>{"4242"});
  EXPECT_EQ(HeaderValues(r, "Asset-Token"), std::vector<std::string>{"tok-1"});
  EXPECT_EQ(HeaderValues(r, "Asset-Id"), std::vector<std::string>{"77"});
  EXPECT_EQ(HeaderValues(r, "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(HeaderValues(r, "User-Agent"), std::vector<std::string>{"quillmarupdater"});
}

TEST_F(PatchConversation, ConfiguredIdentityHeaderWins) {
  MockRmm rmm(srv(), "info-header");
  auto conf = ConfigFor(rmm);
  // A configured header spelled in lowercase replaces the identity header of the same name, so
  // Asset-Id carries one value. The other identity headers are still added.
  conf->PatchInfo->Headers["asset-id"] = "configured";
  ASSERT_FALSE(upgrade::getPatchInformation(*conf).first);
  const auto r = rmm.Received("/rmm-web/rmmagent/getpatch").at(0);
  EXPECT_EQ(HeaderValues(r, "Asset-Id"), std::vector<std::string>{"configured"});
  EXPECT_EQ(HeaderValues(r, "App-Acc"), std::vector<std::string>{"4242"});
}

// Answers that are not 2xx fail with fixed text and log nothing. A 200 whose body does not decode
// still yields a record, and the decode error is logged after it. Version -1 means no package and
// is no error.
TEST_F(PatchConversation, PatchInformationAnswers) {
  struct Case {
    std::string scenario;
    int status;
    std::string body;
    bool error;
    std::string record;
    std::string logged;
  } cases[] = {
      {"info-404", 404, R"({"version":1234})", true, "", ""},
      {"info-500", 500, "oops", true, "", ""},
      {"info-html", 200, "<html>busy</html>", false, "{ 0  }",
       "{ 0  }|Error while parsing UpdateConfiguration details invalid JSON in the patch information answer|"},
      {"info-string-version", 200, R"({"version":"1234","mdsum":"m"})", false, "{ 0  m}",
       "{ 0  m}|Error while parsing UpdateConfiguration details json: cannot unmarshal string into Go struct field "
       "UpdateDetails.version of type int64|"},
      // The record alone: no package is no decoding problem.
      {"info-none", 200, R"({"version":-1})", false, "{ -1  }", "{ -1  }|"},
  };
  for (const auto& c : cases) {
    // Clearing the log lets each case's expectations see only its own lines.
    log.clear();
    MockRmm rmm(srv(), c.scenario);
    // AnswerRaw sends the body unchanged, so HTML or badly typed JSON reaches the decoder as is.
    rmm.AnswerRaw("getpatch", c.status, c.body);
    auto [err, details] = upgrade::getPatchInformation(*ConfigFor(rmm));
    if (c.error) {
      EXPECT_EQ(err.Text(), "Error while fetching Updater Information") << c.scenario;
      EXPECT_EQ(details, nullptr);
      EXPECT_EQ(log.text(), "") << c.scenario;
      continue;
    }
    ASSERT_FALSE(err) << c.scenario;
    EXPECT_EQ(upgrade::ToText(*details), c.record) << c.scenario;
    EXPECT_EQ(log.text(), c.logged) << c.scenario;
  }
}

TEST_F(PatchConversation, UnpreparedTransportSendsNothing) {
  MockRmm rmm(srv(), "info-get");
  auto conf = ConfigFor(rmm);
  // The methods are upper-cased in the log (get becomes GET) and refused when the connection is
  // set up. So no request leaves for either endpoint.
  conf->PatchInfo->Method = "get";
  conf->PatchStatus->Method = "delete";
  auto [err, details] = upgrade::getPatchInformation(*conf);
  EXPECT_EQ(err.Text(), "Error while fetching Updater Information");
  EXPECT_NE(log.text().find("E! [upgrade] Error initilizing connection: invalid method [" + conf->PatchInfo->URL + "] GET|"),
            std::string::npos)
      << log.text();

  log.clear();
  // A refused status send logs two lines: the set-up failure, then the generic response error. The
  // caller gets one fixed error text.
  EXPECT_EQ(upgrade::sendPatchStatus(*conf, true, "", std::chrono::system_clock::now()).Text(), "Error while Sending sendPatchStatus");
  EXPECT_EQ(log.text(), "E! [upgrade] in SendPatchStatus: Error initilizing connection for sendPatchStatus: invalid method [" +
                           conf->PatchStatus->URL + "] DELETE\n|E! [upgrade] in SendPatchStatus: Error while response while calling sendPatchStatus|");
  EXPECT_TRUE(rmm.Received("/rmm-web/").empty());
}

TEST_F(PatchConversation, StatusReports) {
  MockRmm rmm(srv(), "status");
  const auto conf = ConfigFor(rmm);
  const auto now = std::chrono::system_clock::now();
  ASSERT_FALSE(upgrade::sendPatchStatus(*conf, true, "Successfully upgraded to 1234", now));
  // A successful send logs at debug level that there was no response error.
  EXPECT_EQ(log.text(), "D! [upgrade] in SendPatchStatus: resErr is null|");
  ASSERT_FALSE(upgrade::sendPatchStatus(*conf, false, "", now));

  const auto received = rmm.Received("/rmm-web/rmmagent/patchstatus");
  ASSERT_EQ(received.size(), 2u);
  const auto first = nlohmann::json::parse(received[0]["body"].get<std::string>());
  EXPECT_EQ(first["assetId"], 77);
  EXPECT_EQ(first["message"], "Successfully upgraded to 1234");
  EXPECT_EQ(first["status"], true);
  EXPECT_EQ(first["version"], 1234);
  // Time is an integer, in whole seconds as the message tests show.
  EXPECT_TRUE(first["time"].is_number_integer());
  // The second report, with a false status and an empty message, carries the token header as well.
  EXPECT_EQ(HeaderValues(received[1], "Asset-Token"), std::vector<std::string>{"tok-1"});

  MockRmm failing(srv(), "status-500");
  failing.AnswerRaw("patchstatus", 500, "no");
  log.clear();
  // A 500 answer to the status report becomes the same fixed error, logged once.
  EXPECT_EQ(upgrade::sendPatchStatus(*ConfigFor(failing), true, "x", now).Text(),
            "Error while Sending sendPatchStatus");
  EXPECT_EQ(log.text(), "E! [upgrade] in SendPatchStatus: Error while response while calling sendPatchStatus|");
}

}  // namespace
