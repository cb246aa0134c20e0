// The bundled page in the real Linux window (WebKitGTK, on the X display the
// test command provides), with the real bridge and ticket submission against
// the mock management server. A driver script, run after the page's own,
// fills in the form and reports what the page showed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/base/paths.h"
#include "common/output/tests/test_server.h"
#include "common/platform/env.h"
#include "common/testing/temp_dir.h"
#include "quillmarticket/config/ticket_config.h"
#include "quillmarticket/frontend/page.h"
#include "quillmarticket/output/http.h"
#include "quillmarticket/quillmarticket.h"
#include "tools/sealidentity/seal.h"

namespace {

// Reads the whole file; binary mode keeps its bytes, line endings included, exactly as they are.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sends one request to the mock server's control side.
std::string PostToServer(const std::string& url, const std::string& body) {
  // Each call builds its own record on the system clock, and Connect must return no error before
  // GetConfig can send the body.
  output::HTTP h(base::SystemClock());
  h.URL = url;
  EXPECT_FALSE(h.Connect());
  auto [headers, answer, err] = h.GetConfig(body);
  EXPECT_FALSE(err) << err.Text();
  return answer;
}

// Status stays -1 unless Main returns, and report stays null unless the page's driver reported.
struct WindowRun {
  int status = -1;
  // Parsed without exceptions, so text that is not JSON leaves a discarded value, which fails the
  // tests' is_object check.
  nlohmann::json report;
};

class PageWindowTest : public testing_support::ServerTest {
 protected:
  // Lays out a temporary install: a bin folder for the program's path, and a conf folder holding
  // the server key and a sealed identity whose tenant 4242 and asset 77 reappear in the expected
  // ticket body.
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(platform::LookupEnv("DISPLAY").has_value()) << "needs an X display (the test command runs Xvfb)";
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(dir_.path() / "conf");
    // The server and location named here form the QA_EU key of the domain table that Run hands
    // over.
    dir_.Write("conf/serverkey.txt", "server = QA\r\nlocation = EU\r\n");
    seal::Identity id;
    id.tenant_id = "4242";
    id.asset_id = "77";
    id.asset_token = "page-window-token";
    // Both callbacks given to SealIdentity discard what they receive.
    auto [sealed, err] = seal::SealIdentity(id, {[](const std::string&) {}, [](const std::string&) {}, nullptr});
    ASSERT_FALSE(err) << err.Text();
    dir_.Write("conf/assetinfo.conf", sealed);
  }

  // The mock server's URL under the scenario path, the prefix the first test later filters
  // received requests by.
  std::string Base() const { return srv().Http("/t/page-window"); }

  // Runs the program with the real window until the driver reports (or a
  // minute has passed, so a page that never reports cannot hang the test).
  WindowRun Run(std::vector<std::string> args, std::string common_app_data) {
    WindowRun run;
    // mu guards open, done and run.report, which the report callback, the watchdog thread and this
    // thread all touch.
    std::mutex mu;
    std::condition_variable cv;
    window::WebWindow* open = nullptr;
    bool done = false;
    // The driver follows the page's script after a newline, so it runs once the page's own code
    // has run.
    const std::string script = std::string(frontend::Script()) + "\n" + ReadFile(QM_WINDOW_DRIVER);

    quillmarticket::Program p;
    p.out = [](std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); };
    p.complain = [](std::string_view s) { ADD_FAILURE() << s; };
    p.common_app_data = [common_app_data] { return common_app_data; };
    p.create_window = window::CreateWebWindow;
    // The program passes the window before it runs and nullptr after, so open tells the report
    // callback and the watchdog whether there is a window to terminate.
    p.window_running = [&](window::WebWindow* w) {
      std::lock_guard lock(mu);
      open = w;
    };
    p.style = frontend::Style();
    p.script = script;
    p.clock = &base::SystemClock();
    // A fixed login name and display name with no error; they come back as userLoginName and user
    // in the ticket body.
    p.accounts = [] { return std::pair<quillmarticket::Account, base::Error>({"HOST\\jane", "Jane Doe"}, {}); };
    // Both service URLs point at the mock server's scenario path.
    p.domain_table = "QA_EU :: RMM_URL = \"" + Base() + "\" ; RMM_LAMBDA_URL = \"" + Base() + "\"";
    p.ticket_template = config::TicketTemplate();
    p.extra_bindings = [&](window::Bridge& bridge) {
      // The driver's report is recorded, wakes the watchdog, and closes the window so that Main
      // returns.
      ASSERT_FALSE(bridge.Bind("testHook.Report", std::function<void(std::string)>([&](std::string text) {
                                 std::lock_guard lock(mu);
                                 run.report = nlohmann::json::parse(text, nullptr, false);
                                 done = true;
                                 cv.notify_all();
                                 if (open != nullptr) open->Terminate();
                               })));
    };
    // Waits at most 60 seconds for done; only when no report came and a window is open does it
    // terminate the window.
    std::thread watchdog([&] {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }) && open != nullptr) open->Terminate();
    });
    // Main expects the program's own path first; it lies in the temporary folder beside conf.
    args.insert(args.begin(), paths::ToUtf8(dir_.path() / "bin" / "quillmarticket"));
    run.status = quillmarticket::Main(args, p);
    {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    }
    watchdog.join();
    return run;
  }

  testing_support::TempDir dir_;
};

TEST_F(PageWindowTest, TypedTicketReachesTheServerAndItsMessageShowsInTheToast) {
  // Primes the mock so createTicket in this scenario answers 200 with the message the toast must
  // later show.
  PostToServer(srv().Http("/_mock/answer"), nlohmann::json{{"scenario", "page-window"},
                                                           {"endpoint", "createTicket"},
                                                           {"status", 200},
                                                           {"json", {{"statusCode", 200}, {"message", {{"value", "Ticket #4711 created"}}}}}}
                                                .dump());

  const WindowRun run = Run({"-trayAction", "ticket"}, "");
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(run.report.is_object()) << "the page did not report";
  ASSERT_FALSE(run.report.contains("failure")) << run.report["failure"];

  // Asks the mock for the requests under this scenario's path; exactly one ticket must have
  // arrived.
  const nlohmann::json received = nlohmann::json::parse(
      PostToServer(srv().Http("/_requests"), nlohmann::json{{"path_contains", "/t/page-window/"}}.dump()));
  ASSERT_EQ(received.size(), 1u) << received.dump();
  // The e-mail was lowered when the field was left; every value went
  // through the page's URI encoding and the program's escaping of < > &.
  EXPECT_EQ(received[0]["body"],
            R"({"assetId":"77","description":"%3Cul%3E%3Cli%3EH%C3%A9llo%20\u0026amp;%20more%3C/li%3E%3C/ul%3E",)"
            R"("email":"jane.doe@example.com","subject":"Disk%20%3Cfull%3E%20\u0026%20slow","tenantId":"4242",)"
            R"("ticketVersion":"1","user":"Jane Doe","userLoginName":"HOST\\jane"})");

  EXPECT_EQ(run.report["loading"], true);
  // The toast's title, the message primed on the mock above, and its kind.
  EXPECT_EQ(run.report["toast"], nlohmann::json({"Success", "Ticket #4711 created", "success"}));
  EXPECT_EQ(run.report["after"], nlohmann::json({"", "", ""}));
  EXPECT_EQ(run.report["submitShown"], true);
}

// Writes a notification file with a list, an image whose error handler would set window.__ran, a
// link and a button, and checks what the page rendered from it.
TEST_F(PageWindowTest, NotificationFileShowsRendered) {
  // The Quillmar folder under the common application-data folder, where MessagePath looks for the
  // trayHtml name.
  std::filesystem::create_directories(dir_.path() / "data" / "Quillmar");
  dir_.Write("data/Quillmar/notice.html",
             "<h1>Reboot tonight</h1><ul><li>save your work</li><li>leave the machine on</li></ul>"
             "<img src=\"data:,\" onerror=\"window.__ran = 1\">"
             "<p><a href=\"https://example.com/more\">more</a> <button>OK</button></p>");

  // The data folder is handed over as the common application-data folder, so notice.html is found
  // under it.
  const WindowRun run = Run({"-trayHtml", "notice.html", "-trayTitle", "IT notice"}, dir_.Child("data"));
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(run.report.is_object()) << "the page did not report";
  // ran must stay null, so the image's error handler never ran; items counts the two list entries.
  EXPECT_EQ(run.report, nlohmann::json({{"heading", "IT notice"},
                                        {"title", "Reboot tonight"},
                                        {"bold", true},
                                        {"items", 2},
                                        {"rendered", true},
                                        {"ran", nullptr},
                                        {"stayed", true}}));
}

}  // namespace
