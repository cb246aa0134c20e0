// quillmarticket.exe as shipped, with its WebView2 backend, run against the
// stand-in runtime (a test WebView2Loader.dll beside it) that plays the
// browser and the page: the whole bridge protocol, the ticket sent to the
// mock server, the notification consumed only once the window exists, the
// page kept on its own document, and the start without a loader or runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/base/paths.h"
#include "common/output/tests/test_server.h"
#include "common/platform/env.h"
#include "common/platform/process.h"
#include "common/platform/wide.h"
#include "common/testing/temp_dir.h"
#include "quillmarticket/output/http.h"
#include "quillmarticket/tests/common_app_data.h"
#include "tools/sealidentity/seal.h"

namespace {

// Reads the file as raw bytes. A missing or unreadable file gives an empty string rather than an
// error, so a run whose loader wrote no log yields an empty log.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits on '\n' and drops one trailing '\r' per line, so CRLF program output compares equal to
// plain strings. A trailing newline adds no empty last line, while a last line without a newline
// is still kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The account as Windows names it, asked independently of the program.
std::string LoginName() {
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD csize = MAX_COMPUTERNAME_LENGTH + 1;
  wchar_t user[256] = {};
  DWORD usize = 256;
  GetComputerNameW(computer, &csize);
  GetUserNameW(user, &usize);
  return platform::Narrow(computer) + "\\" + platform::Narrow(user);
}

// One program run: its exit status, its captured output, and the lines the loader DLL wrote to
// QM_STANDIN_LOG.
struct Run {
  int status = -1;
  std::string output;
  std::vector<std::string> log;  // the stand-in's

  // Logged needs a whole line to match, while LoggedStart only needs a prefix and is used where
  // the rest of the line varies, such as a path.
  bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  bool LoggedStart(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  bool Printed(const std::string& line) const {
    // Output is split again on every call, so Printed matches whole output lines, not substrings.
    const auto lines = Lines(output);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Each test gets a fresh home_ holding bin, conf and data/Quillmar. The program is copied into bin
// with its stage address rewritten to point at the mock server, and conf gets a sealed identity
// whose tenant and asset ids reappear in the ticket body.
class WebView2Window : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // When the base fixture skips, nothing else is prepared.
    if (IsSkipped()) return;
    std::filesystem::create_directories(home_.path() / "bin");
    std::filesystem::create_directories(home_.path() / "conf");
    std::filesystem::create_directories(home_.path() / "data" / "Quillmar");
    InstallProgram();
    // The server line names STAGE, the environment whose built-in address InstallProgram rewrites.
    home_.Write("conf/serverkey.txt", "server = STAGE\r\nlocation = US\r\n");
    seal::Identity id;
    id.tenant_id = "4242";
    id.asset_id = "77";
    id.asset_token = "standin-token";
    // The two report callbacks discard their messages. The sealed text lands in
    // conf/assetinfo.conf, where LoadOnce reads it, because bin/../conf resolves to home_/conf.
    auto [sealed, err] = seal::SealIdentity(id, {[](const std::string&) {}, [](const std::string&) {}, nullptr});
    ASSERT_FALSE(err) << err.Text();
    home_.Write("conf/assetinfo.conf", sealed);
  }

  // The program with the stage environment's address pointed at the mock
  // server (same length, so the built-in table keeps its shape).
  void InstallProgram() {
    // The program bytes are patched in place, so the replacement must be exactly stage.size()
    // bytes long.
    std::string exe = ReadAll(QM_PROGRAM);
    const std::string stage = QM_STAGE_URL;
    const std::string base = srv().Http("/t/");
    // The assert guarantees at least one dash in scenario_.
    ASSERT_GT(stage.size(), base.size() + 3) << "the built-in address is too short for the mock server's";
    // Pads to the exact length. For example, a 40-byte stage address and a 25-byte base give "wv2"
    // plus 12 dashes, which is 15 bytes, and 25 + 15 = 40. scenario_ then also keys the mock
    // answers and the request filter.
    scenario_ = "wv2" + std::string(stage.size() - base.size() - 3, '-');
    // Only the first occurrence of the stage address is replaced.
    const size_t at = exe.find(stage);
    ASSERT_NE(at, std::string::npos) << "the stage address is not in the program";
    exe.replace(at, stage.size(), base + scenario_);
    // The patched program is written into home_/bin, so that its ../conf is this test's conf
    // folder.
    std::ofstream(home_.path() / "bin" / "quillmarticket.exe", std::ios::binary) << exe;
  }
  // Only tests that want a working window call this. The last test depends on the DLL still being
  // absent at its first case.
  void InstallStandIn() {
    std::filesystem::copy_file(QM_STANDIN, home_.path() / "bin" / "WebView2Loader.dll",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // Sets the mock server's reply for createTicket under this test's scenario: status 200, the
  // given JSON as the body, held back by delay_ms.
  void AnswerTickets(const nlohmann::json& answer, int delay_ms = 0) {
    Post("/_mock/answer", nlohmann::json{{"scenario", scenario_},
                                         {"endpoint", "createTicket"},
                                         {"status", 200},
                                         {"body", answer.dump()},
                                         {"delay_ms", delay_ms}}
                              .dump());
  }
  // Returns the requests the mock server recorded whose path holds /t/<scenario>/, which are only
  // those the patched program sent.
  nlohmann::json Tickets() {
    return nlohmann::json::parse(Post("/_requests", nlohmann::json{{"path_contains", "/t/" + scenario_ + "/"}}.dump()));
  }

  // Runs the program with the stand-in playing `script`.
  Run Start(const std::vector<std::string>& args, const std::string& script) {
    // The loader's log path, script and watched file are passed through environment variables set
    // before the launch, which the child process inherits.
    const std::string log = home_.Child("standin.log");
    platform::SetEnv("QM_STANDIN_LOG", log);
    platform::SetEnv("QM_STANDIN_SCRIPT", home_.Write("standin.script", script));
    // The watched path is the notification file, so the loader can log whether it still exists
    // while the window is up.
    platform::SetEnv("QM_STANDIN_WATCH", home_.Child("data/Quillmar/m.html"));
    Run run;
    const auto result = platform::RunCommand(paths::ToUtf8(home_.path() / "bin" / "quillmarticket.exe"), args);
    run.status = result.exitCode;
    run.output = result.output;
    // The log is read after the program exits and then deleted, so a second Start within the same
    // test begins with an empty log.
    run.log = Lines(ReadAll(log));
    std::filesystem::remove(log);
    return run;
  }

  // Uses the program's own HTTP client. Failures are recorded as non-fatal test failures, so the
  // caller still gets a possibly empty answer.
  std::string Post(const std::string& path, const std::string& body) {
    output::HTTP h(base::SystemClock());
    h.URL = srv().Http(path);
    EXPECT_FALSE(h.Connect());
    auto [headers, answer, err] = h.GetConfig(body);
    EXPECT_FALSE(err) << err.Text();
    return answer;
  }

  testing_support::TempDir home_;
  std::string scenario_;
};

// Each script post carries an id, and the log pairs it with a "reply <id> <ok>,<json>" line. Id
// 5's argument is a lone surrogate escape, so the call's message is not valid JSON. Id 6 comes
// from another origin and must get no reply.
TEST_F(WebView2Window, TicketModeSpeaksTheWholeProtocol) {
  InstallStandIn();
  AnswerTickets({{"statusCode", 200}, {"message", {{"value", "Ticket #12 created"}}}});
  const Run run = Start({"-trayAction", "ticket", "-trayTitle", "Help desk"}, R"(post {"id":1,"name":"startType.StartType","args":[]}
await 1
post {"id":2,"name":"startType.GetLabel","args":[]}
await 2
post {"id":3,"name":"createTicket","args":["{\"email\":\"jane%40example.com\",\"subject\":\"Disk%20full\",\"description\":\"%3Cul%3E%3Cli%3Ex%3C/li%3E%3C/ul%3E\"}"]}
await 3
post {"id":4,"name":"startType.Reboot","args":[]}
await 4
post {"id":5,"name":"startType.GetLabel","args":["\ud800"]}
await 5
post-from https://evil.example/ {"id":6,"name":"startType.StartType","args":[]}
post {"id":7,"name":"startType.GetMessage","args":[]}
await 7
navigate script about:blank
navigate user https://example.com/help
navigate user file:///C:/Windows/notepad.exe
frame-navigate script https://evil.example/frame
new-window user https://example.com/new
new-window user javascript:alert(1)
close
)");
  EXPECT_EQ(run.status, 0) << run.output;

  // The start: user data under the local application-data folder, the page's
  // channel defined before the document, the document allowed in.
  EXPECT_TRUE(run.LoggedStart("environment ")) << run.output;
  // Only the suffix is checked, because the local application-data root differs between accounts.
  for (const std::string& l : run.log) {
    if (l.starts_with("environment ")) EXPECT_TRUE(l.ends_with("\\Quillmar\\quillmarticket\\WebView2")) << l;
  }
  EXPECT_TRUE(run.Logged("background #131313"));
  EXPECT_TRUE(run.Logged("setting devtools 0"));
  EXPECT_TRUE(run.Logged("setting contextmenus 0"));
  EXPECT_TRUE(run.Logged("setting accelerators 0"));
  // The init-script line must come before the first navigate-to-string line, so the channel exists
  // before the page can post.
  const auto script_at = std::find(run.log.begin(), run.log.end(), "init-script posts-through-webview=1");
  const auto load_at = std::find_if(run.log.begin(), run.log.end(),
                                    [](const std::string& l) { return l.starts_with("navigate-to-string "); });
  ASSERT_NE(script_at, run.log.end());
  ASSERT_NE(load_at, run.log.end());
  EXPECT_LT(script_at, load_at);
  EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [](const std::string& l) {
    return l.starts_with("own-navigation data:text/html;") && l.ends_with(" allowed");
  }));

  // The calls and their answers.
  EXPECT_TRUE(run.Logged("reply 1 true,\"ticket\""));
  EXPECT_TRUE(run.Logged("reply 2 true,\"Help desk\""));
  // The server's body comes back as a JSON string. Its keys appear in sorted order, message before
  // statusCode.
  EXPECT_TRUE(run.Logged(R"(reply 3 true,"{\"message\":{\"value\":\"Ticket #12 created\"},\"statusCode\":200}")"));
  EXPECT_TRUE(run.Logged(R"(reply 4 false,"no such function: \"startType.Reboot\"")"));
  EXPECT_TRUE(run.Logged(R"(reply 5 false,"the call's message is not valid JSON")"));
  EXPECT_FALSE(run.LoggedStart("reply 6 "));  // another document's message is not answered
  EXPECT_TRUE(run.Logged("reply 7 true,\"\""));
  EXPECT_FALSE(run.LoggedStart("no-reply"));

  const nlohmann::json tickets = Tickets();
  // Of all the calls, only createTicket reaches the server, and only once.
  ASSERT_EQ(tickets.size(), 1u) << tickets.dump();
  const std::string login = LoginName();
  const std::string user = login.substr(login.find('\\') + 1);
  EXPECT_EQ(tickets[0]["body"],
            R"({"assetId":"77","description":"%3Cul%3E%3Cli%3Ex%3C/li%3E%3C/ul%3E","email":"jane%40example.com",)"
            R"("subject":"Disk%20full","tenantId":"4242","ticketVersion":"1","user":)" +
                nlohmann::json(user).dump() + R"(,"userLoginName":)" + nlohmann::json(login).dump() + "}");

  // Kept on its own page.
  EXPECT_TRUE(run.Logged("window-navigation about:blank refused"));
  EXPECT_TRUE(run.Logged("window-navigation https://example.com/help refused"));
  EXPECT_TRUE(run.Logged("window-navigation file:///C:/Windows/notepad.exe refused"));
  EXPECT_TRUE(run.Logged("frame-navigation https://evil.example/frame refused"));
  EXPECT_TRUE(run.Logged("new-window https://example.com/new handled"));
  EXPECT_TRUE(run.Logged("new-window javascript:alert(1) handled"));
  // Only the https targets are handed to the browser; file: and javascript: targets never are.
  EXPECT_TRUE(run.Printed("I! [quillmarticket] opening in the browser https://example.com/help"));
  EXPECT_TRUE(run.Printed("I! [quillmarticket] opening in the browser https://example.com/new"));
  EXPECT_EQ(run.output.find("opening in the browser file:"), std::string::npos);
  EXPECT_EQ(run.output.find("opening in the browser javascript:"), std::string::npos);
  EXPECT_FALSE(run.Logged("reload"));
  EXPECT_FALSE(run.Logged("devtools-opened"));
  EXPECT_TRUE(run.Logged("controller-closed"));
}

TEST_F(WebView2Window, NotificationIsConsumedOnlyOnceTheWindowExists) {
  InstallStandIn();
  testing_support::TestCommonAppData common(home_.Child("data"));
  // TestCommonAppData points the common application-data folder at home_/data, which is where
  // -trayHtml m.html is looked up.
  const std::string file = home_.Write("data/Quillmar/m.html", "<p>Reboot at 18:00 <button>OK</button></p>");
  const Run run = Start({"-trayHtml", "m.html", "-trayTitle", "IT"}, R"(post {"id":1,"name":"startType.StartType","args":[]}
await 1
post {"id":2,"name":"startType.GetMessage","args":[]}
await 2
post {"id":3,"name":"createTicket","args":["{}"]}
await 3
navigate script about:blank
close
)");
  EXPECT_EQ(run.status, 0) << run.output;
  // The loader checks the file while the window is open, so its presence shows the message was not
  // consumed before the window existed.
  EXPECT_TRUE(run.Logged("watched-file present")) << "the message was consumed before the window existed";
  EXPECT_TRUE(run.Logged("reply 1 true,\"systemTray\""));
  EXPECT_TRUE(run.Logged(R"(reply 2 true,"<p>Reboot at 18:00 <button>OK</button></p>")"));
  // In notification mode createTicket is not among the offered functions.
  EXPECT_TRUE(run.Logged(R"(reply 3 false,"no such function: \"createTicket\"")"));
  EXPECT_TRUE(run.Logged("window-navigation about:blank refused"));  // the button's form submission
  // The file is gone once the window has existed.
  EXPECT_FALSE(std::filesystem::exists(paths::FromUtf8(file)));
}

TEST_F(WebView2Window, ClosingWithACallInFlightStillDeliversIt) {
  InstallStandIn();
  // The 1500 ms answer delay outlasts the 100 ms sleep before close.
  AnswerTickets({{"statusCode", 200}, {"message", {{"value", "late"}}}}, 1500);
  const Run run = Start({"-trayAction", "ticket"}, R"(post {"id":1,"name":"createTicket","args":["{\"subject\":\"x\"}"]}
sleep 100
close
)");
  EXPECT_EQ(run.status, 0) << run.output;
  // The request still reaches the server even though the window has closed.
  EXPECT_EQ(Tickets().size(), 1u);
  EXPECT_FALSE(run.LoggedStart("reply 1 "));  // the window had gone before the answer came
}

// Without the loader, or without the runtime behind it, the program says
// what is missing and leaves the agent's message for a later start.
TEST_F(WebView2Window, WithoutLoaderOrRuntimeTheMessageStays) {
  // Both cases must leave the notification file byte for byte unchanged.
  testing_support::TestCommonAppData common(home_.Child("data"));
  const std::string file = home_.Write("data/Quillmar/m.html", "<p>keep me</p>");
  struct Case {
    bool loader;
    std::string missing;
  };
  const Case cases[] = {
      {false, "E! [quillmarticket] cannot show the window: WebView2Loader.dll is missing beside the program ("},
      {true, "E! [quillmarticket] cannot show the window: the Microsoft Edge WebView2 runtime is not installed "
             "(HRESULT 0x80070002)"},
  };
  // InstallStandIn is never undone, so the case without the loader must run first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    if (c.loader) InstallStandIn();
    // This makes the loader report a missing runtime. It is cleared right after the run so that
    // later runs get a working runtime.
    platform::SetEnv("QM_STANDIN_RUNTIME", "missing");
    const Run run = Start({"-trayHtml", "m.html"}, "close\n");
    platform::SetEnv("QM_STANDIN_RUNTIME", "");
    EXPECT_EQ(run.status, 1);
    const auto lines = Lines(run.output);
    // Exactly two output lines are expected: the reason the window cannot be shown, then the
    // closing line.
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_TRUE(lines[0].starts_with(c.missing)) << lines[0];
    EXPECT_EQ(lines[1], "webview app is closed");
    EXPECT_EQ(ReadAll(paths::FromUtf8(file)), "<p>keep me</p>");
  }
}

}  // namespace
