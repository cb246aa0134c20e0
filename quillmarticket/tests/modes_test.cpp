// The program's two modes with a stand-in window: which window it asks for,
// what the page's calls answer, what it logs, and the notification file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/base/paths.h"
#include "common/testing/temp_dir.h"
#include "quillmarticket/quillmarticket.h"
#include "quillmarticket/tests/common_app_data.h"
#include "quillmarticket/tests/fake_window.h"
#include "common/testing/fake_clock.h"

namespace {

using testing_support::FakeWindowRecord;

// Builds one page call as the JSON text the fake window passes to the program's message handler.
// Example: Call(2, "startType.GetLabel") gives {"id":2,"name":"startType.GetLabel","args":[]}.
std::string Call(int id, const std::string& name) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"args\":[]}";
}

// Every Start plays these four calls, in this order. Their ids are what Reply looks up, so
// Reply(1) is always StartType, Reply(3) GetMessage and Reply(4) CloseWindow. FakeWindow::Run
// waits for four evaluated scripts before it returns.
const std::vector<std::string> kStartTypeCalls = {Call(1, "startType.StartType"), Call(2, "startType.GetLabel"),
                                                  Call(3, "startType.GetMessage"), Call(4, "startType.CloseWindow")};

// The outcome of one call to Main. status stays -1 unless Main returns. window is the record
// shared with the fake window. lines and complaint collect what the program wrote through out and
// complain.
struct Started {
  int status = -1;
  std::shared_ptr<FakeWindowRecord> window = std::make_shared<FakeWindowRecord>();
  std::vector<std::string> lines;
  std::string complaint;

  // The reply to call id, as the script the window evaluated.
  std::string Reply(int id) const {
    // Finds the first evaluated script that starts with this id's reply prefix and keeps what lies
    // between the prefix and the script's last two characters. "<no reply>" is returned when the
    // id was never answered, so a failing EXPECT_EQ shows a readable value.
    const std::string prefix = "window.__qmReply(" + std::to_string(id) + ",";
    for (const std::string& e : window->evals)
      if (e.starts_with(prefix)) return e.substr(prefix.size(), e.size() - prefix.size() - 2);
    return "<no reply>";
  }
  // The match is exact, on a whole line; a line that only contains the text does not count.
  bool Logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

class Modes : public ::testing::Test {
 protected:
  // Runs quillmarticket::Main once, with every dependency of Program replaced by the lambdas
  // below; they all capture r by reference and only run while Main is running. If window_fails is
  // set, create_window returns an error instead of a window.
  Started Start(std::vector<std::string> args, std::function<std::string()> common_app_data,
            bool window_fails = false) {
    Started r;
    // Set before Main so that the window's Run replays the page's calls through the program's
    // handler.
    r.window->page_calls = kStartTypeCalls;
    std::mutex mu;
    quillmarticket::Program p;
    // Lines are appended under a local mutex, so lines written from different threads cannot
    // corrupt the vector.
    p.out = [&](std::string_view line) {
      std::lock_guard lock(mu);
      r.lines.emplace_back(line);
    };
    p.complain = [&](std::string_view s) { r.complaint += s; };
    p.common_app_data = std::move(common_app_data);
    p.create_window = [&](const window::Settings& s)
        -> std::pair<std::unique_ptr<window::WebWindow>, base::Error> {
      // created is set before the failure check, so a failed creation still counts as a request.
      // The hook runs at the moment of the request, which the consumed-once test uses to see
      // whether the file still exists.
      r.window->created = true;
      if (window_created_) window_created_();
      r.window->settings = s;
      if (window_fails) return {nullptr, base::Error::New("no display")};
      // The window shares r.window with the test, so the record outlives the window that Main
      // destroys.
      return {std::unique_ptr<window::WebWindow>(std::make_unique<testing_support::FakeWindow>(r.window)), base::Error()};
    };
    p.style = "body{}";
    p.script = "page()";
    p.clock = &clock_;
    p.accounts = [] { return std::pair<quillmarticket::Account, base::Error>({"H\\u", "U"}, {}); };
    // Main receives an argv-style list: first the program path inside the temp folder, then the
    // test's own options.
    args.insert(args.begin(), paths::Join(paths::ToUtf8(dir_.path()), "bin", "quillmarticket"));
    r.status = quillmarticket::Main(args, p);
    return r;
  }

  testing_support::FakeClock clock_;
  testing_support::TempDir dir_;
  std::function<void()> window_created_;  // called as the program asks for its window
};

// side is the square size the mode chooses (550 in ticket mode, 350 in notification mode below).
// The document must embed the style and script given to Program unchanged.
void ExpectWindow(const Started& r, int side) {
  ASSERT_TRUE(r.window->created);
  EXPECT_EQ(r.window->settings.width, side);
  EXPECT_EQ(r.window->settings.height, side);
  EXPECT_EQ(r.window->settings.title, " ");
  EXPECT_EQ(r.window->settings.background, "#131313");
  EXPECT_TRUE(r.window->settings.resizable);
  EXPECT_NE(r.window->document.find("<style>body{}</style>"), std::string::npos);
  EXPECT_NE(r.window->document.find("<script>page()</script>"), std::string::npos);
}

TEST_F(Modes, TicketModeOpensTheLargeWindowWithCreateTicket) {
  // This lookup fails the test if it is ever called, which shows that ticket mode never reads the
  // notification folder. The title's quotes check that the reply is JSON-escaped.
  const Started r = Start({"-trayAction", "ticket", "-trayTitle", "Help \"desk\""}, [] {
    ADD_FAILURE() << "ticket mode reads no notification";
    return std::string();
  });
  EXPECT_EQ(r.status, 0);
  ExpectWindow(r, 550);
  EXPECT_NE(r.window->init_script.find("\"createTicket\""), std::string::npos);
  EXPECT_EQ(r.Reply(1), "true,\"ticket\"");
  EXPECT_EQ(r.Reply(2), "true,\"Help \\\"desk\\\"\"");
  EXPECT_EQ(r.Reply(3), "true,\"\"");
  EXPECT_EQ(r.Reply(4), "true,null");
  EXPECT_TRUE(r.Logged("Basic is called stype.startType() ticket"));
  // The second line is the GetMessage log line with the empty message after it, so the line ends
  // with a space.
  EXPECT_TRUE(r.Logged("Basic is called stype.startType() "));  // GetMessage logs the empty message
  EXPECT_TRUE(r.Logged("Window Close is called"));
}

// One test for everything that reads the common application-data folder:
// under Wine the folder is a machine-wide registry value.
TEST_F(Modes, NotificationModeReadsAndRemovesTheMessageFile) {
  // Points the lookup at dir_ for the whole test. Under Wine the registry value is put back when
  // common goes out of scope.
  testing_support::TestCommonAppData common(paths::ToUtf8(dir_.path()));
  const std::string folder = paths::Join(paths::ToUtf8(dir_.path()), "Quillmar");
  std::filesystem::create_directories(paths::FromUtf8(folder));
  // The lookup's own log lines are thrown away, so r.lines holds only the program's lines; the
  // failing cases below rely on that when they expect exactly one line.
  auto lookup = common.Lookup([](std::string_view) {});
  const std::string message = "<b>Patch &amp; reboot</b> \xE2\x9C\x93";

  struct Case {
    std::vector<std::string> args;
    std::string file_content;  // written as m.html before the start; "-" for none
    int status;
    std::string sType, title;
  };
  // The cases run in order and depend on it: the fourth writes no file and finds none, because the
  // third start already consumed its file.
  const Case cases[] = {
      {{"-trayHtml", "m.html"}, message, 0, "systemTray", "Quillmar"},
      {{"-trayAction", "Ticket", "-trayHtml", "m.html", "-trayTitle", "T"}, message, 0, "Ticket", "T"},
      {{"-trayHtml", "m.html"}, "", 0, "systemTray", "Quillmar"},  // an empty message still opens the window
      {{"-trayHtml", "m.html"}, "-", 1, "", ""},                   // a second start finds no file
      {{}, "-", 1, "", ""},                                        // no options: the folder itself
  };
  for (const Case& c : cases) {
    const std::string file = paths::Join(folder, "m.html");
    // "-" means no file is written. Binary mode writes the bytes unchanged, including the UTF-8
    // check mark.
    if (c.file_content != "-") std::ofstream(paths::FromUtf8(file), std::ios::binary) << c.file_content;
    const Started r = Start(c.args, lookup);
    // c.args[1] is the value after the first option, such as "m.html" or "Ticket".
    SCOPED_TRACE(c.args.empty() ? "no options" : c.args[1]);
    EXPECT_EQ(r.status, c.status);
    // After every start, whether it failed or not, the message file is gone and the folder itself
    // remains.
    EXPECT_FALSE(std::filesystem::exists(paths::FromUtf8(file)));
    EXPECT_TRUE(std::filesystem::exists(paths::FromUtf8(folder)));
    if (c.status == 1) {
      EXPECT_FALSE(r.window->ran);
      ASSERT_EQ(r.lines.size(), 1u);
      EXPECT_TRUE(r.lines[0].starts_with("E! error while reading quillmarTitleLocation file open ")) << r.lines[0];
      continue;
    }
    ExpectWindow(r, 350);
    EXPECT_EQ(r.window->init_script.find("createTicket"), std::string::npos);
    EXPECT_EQ(r.Reply(1), "true,\"" + c.sType + "\"");
    EXPECT_EQ(r.Reply(2), "true,\"" + c.title + "\"");
    // The expected message is the file content JSON-encoded by nlohmann, so markup and UTF-8 must
    // arrive unchanged.
    EXPECT_EQ(r.Reply(3), "true," + nlohmann::json(c.file_content).dump());
  }
}

TEST_F(Modes, AWindowThatCannotBeCreatedEndsWithStatusOne) {
  const Started r = Start({"-trayAction", "ticket"}, [] { return std::string(); }, true);
  EXPECT_EQ(r.status, 1);
  // A failed window gives status 1 and exactly these two lines, in this order.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"E! [quillmarticket] no display", "webview app is closed"}));
}

// The agent's message must survive a start that cannot show it, and be
// consumed only once a window exists.
TEST_F(Modes, TheMessageFileIsConsumedOnlyOnceTheWindowExists) {
  const std::string folder = paths::Join(paths::ToUtf8(dir_.path()), "Quillmar");
  const std::string file = paths::Join(folder, "m.html");
  std::filesystem::create_directories(paths::FromUtf8(folder));
  // Returns the folder directly rather than going through TestCommonAppData, so this test does not
  // change the registry.
  auto lookup = [this] { return paths::ToUtf8(dir_.path()); };

  std::ofstream(paths::FromUtf8(file), std::ios::binary) << "<p>hi</p>";
  // The first start cannot create its window, so the file must still exist afterwards.
  const Started failed = Start({"-trayHtml", "m.html"}, lookup, true);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.lines, (std::vector<std::string>{"E! [quillmarticket] no display", "webview app is closed"}));
  EXPECT_TRUE(std::filesystem::exists(paths::FromUtf8(file)));

  bool present_at_creation = false;
  // The hook stays set in the fixture for the next Start and records whether the file was still
  // there when the window was requested.
  window_created_ = [&] { present_at_creation = std::filesystem::exists(paths::FromUtf8(file)); };
  const Started shown = Start({"-trayHtml", "m.html"}, lookup);
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(present_at_creation);
  EXPECT_TRUE(shown.window->ran);
  EXPECT_EQ(shown.Reply(3), "true,\"<p>hi</p>\"");
  EXPECT_FALSE(std::filesystem::exists(paths::FromUtf8(file)));
}

TEST_F(Modes, OptionErrorsEndBeforeAnythingElse) {
  // An unknown option gives status 2 and the error plus usage text on complain, and no window is
  // ever requested. -help gives status 0 with the usage text alone.
  const Started bad = Start({"-nope"}, [] { return std::string(); });
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.complaint.starts_with("flag provided but not defined: -nope\nUsage of quillmarticket:\n"));
  EXPECT_FALSE(bad.window->created);
  const Started help = Start({"-help"}, [] { return std::string(); });
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.complaint.starts_with("Usage of quillmarticket:\n"));
}

}  // namespace
