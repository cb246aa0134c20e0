// The real Linux window under a private X server: the program's composition
// with the WebKitGTK backend, driven by a test page through testHook, a
// binding that only this test adds.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/base/paths.h"
#include "common/platform/env.h"
#include "common/testing/temp_dir.h"
#include "quillmarticket/quillmarticket.h"

// POSIX declares environ without a header; each spawned child gets the test's own environment
// through it, DISPLAY included once SetUp has set it.
extern char** environ;

namespace {

// Xvfb on a display number it picks itself, ended with the test program.
class XServer {
 public:
  // The pipe's write end becomes descriptor 3 in Xvfb, and -displayfd 3 makes Xvfb write the
  // display number it chose, then a newline, once it accepts clients; reading up to that newline
  // is what waits for the server to be ready. If the pipe or the spawn fails, display_ stays empty
  // and SetUp reports that.
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end may itself be descriptor 3: close it before the write
    // end takes that number.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
    // A failed spawn resets pid_ to 0 so that neither the read loop nor the destructor touches a
    // process that does not exist.
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the write end; otherwise read would never see end of file if
    // Xvfb exits without writing a number.
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ != 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // For example, "99" read from the pipe becomes ":99".
    if (!number.empty()) display_ = ":" + number;
  }
  // Runs at program exit, since the only instance is a function-local static.
  ~XServer() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// One server for the whole test program, started by the first test that asks and shared by all
// later ones.
XServer& Display() {
  static XServer server;
  return server;
}

// Reads the file as raw bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// status stays -1 until Main returns; report holds what the page sent through testHook.Report;
// lines collects what the program printed through out.
struct PageRun {
  int status = -1;
  nlohmann::json report;
  std::vector<std::string> lines;
};

class GtkWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Display().display().empty()) << "Xvfb could not be started (Debian package xvfb)";
    platform::SetEnv("DISPLAY", Display().display());
    platform::SetEnv("NO_AT_BRIDGE", "1");  // no accessibility bus on a private display
  }

  // Runs the whole program on this thread until its window ends. mu guards run.lines, open,
  // reported and the Meet counter, because bindings run on other threads and the watchdog runs on
  // its own.
  PageRun Open(std::vector<std::string> args, std::function<std::string()> common_app_data) {
    PageRun run;
    std::mutex mu;
    std::condition_variable cv;
    // Set by window_running once the window exists; Report and the watchdog use it to end the
    // window.
    window::WebWindow* open = nullptr;
    bool reported = false;
    // Static, so the test page is read once per process and reused by every test.
    static const std::string script = ReadFile(QM_TEST_PAGE);

    quillmarticket::Program p;
    p.out = [&](std::string_view line) {
      std::lock_guard lock(mu);
      run.lines.emplace_back(line);
    };
    p.complain = [](std::string_view s) { ADD_FAILURE() << s; };
    p.common_app_data = std::move(common_app_data);
    p.create_window = window::CreateWebWindow;
    p.window_running = [&](window::WebWindow* w) {
      std::lock_guard lock(mu);
      open = w;
    };
    p.style = "body { background: rgb(1, 2, 3); }";
    p.script = script;
    p.clock = &base::SystemClock();
    p.accounts = [] { return std::pair<quillmarticket::Account, base::Error>({"h\\u", "U"}, {}); };
    p.domain_table = "PROD_US :: RMM_URL = \"http://localhost:1\"";
    p.ticket_template = config::TicketTemplate();
    p.extra_bindings = [&](window::Bridge& bridge) {
      // One counter per window, captured by value so it lives as long as the binding does.
      auto met = std::make_shared<int>(0);
      ASSERT_FALSE(bridge.Bind("testHook.Convert",
                               std::function<nlohmann::json(std::int64_t, double, std::string)>(
                                   [](std::int64_t n, double f, std::string s) {
                                     return nlohmann::json::array({n + 1, f * 2, s, s.size()});
                                   })));
      // Each call counts itself, wakes the others and then waits up to 10 s for a second call. It
      // returns true only if two calls are inside at once, so the expected [true, true] shows that
      // the bridge ran the page's two calls at the same time.
      ASSERT_FALSE(bridge.Bind("testHook.Meet", std::function<bool()>([&, met] {
                                 std::unique_lock lock(mu);
                                 ++*met;
                                 cv.notify_all();
                                 return cv.wait_for(lock, std::chrono::seconds(10), [&] { return *met >= 2; });
                               })));
      ASSERT_FALSE(bridge.Bind("testHook.Report", std::function<void(std::string)>([&](std::string text) {
                                 std::lock_guard lock(mu);
                                 // Parsing without exceptions turns text that is not JSON into a
                                 // discarded value, which is not an object; ExpectBridge then
                                 // fails with "the page did not report".
                                 run.report = nlohmann::json::parse(text, nullptr, false);
                                 reported = true;
                                 cv.notify_all();
                                 // Ending the window is what lets Main return once the page has
                                 // reported.
                                 if (open != nullptr) open->Terminate();
                               })));
    };
    // A page that never reports must not hang the test.
    std::thread watchdog([&] {
      // Waits up to 60 s; the window is ended only if it is already running.
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return reported; }) && open != nullptr) {
        open->Terminate();
      }
    });
    // argv[0] names a program inside the empty temporary folder, so no installation lies beside
    // it; the ticket test expects that.
    args.insert(args.begin(), paths::ToUtf8(dir_.path() / "bin" / "quillmarticket"));
    run.status = quillmarticket::Main(args, p);
    {
      std::lock_guard lock(mu);
      // Setting reported after Main returns wakes the watchdog at once instead of leaving it to
      // wait out its 60 s.
      reported = true;
      cv.notify_all();
    }
    // Joined before returning, because the watchdog refers to this function's locals.
    watchdog.join();
    return run;
  }

  testing_support::TempDir dir_;
};

// Checks that both modes share: the bridge's calls, its argument errors, the concurrent Meet calls
// and the program's style sheet.
void ExpectBridge(const PageRun& run) {
  const nlohmann::json& r = run.report;
  ASSERT_TRUE(r.is_object()) << "the page did not report";
  ASSERT_FALSE(r.contains("failure")) << r["failure"];
  EXPECT_EQ(r["startTypeKeys"], nlohmann::json({"CloseWindow", "GetLabel", "GetMessage", "StartType"}));
  EXPECT_EQ(r["thenable"], false);
  EXPECT_EQ(r["returnsPromise"], true);
  EXPECT_EQ(r["close"], "null");
  // The text arrives intact: 23 bytes of UTF-8 on the program side.
  EXPECT_EQ(r["converted"], nlohmann::json::parse("[42, 2.5, \"say \\\"hi\\\" \\u2013 \\u00fcn\\u00ef \\ud83d\\ude00\", 23]"));
  EXPECT_EQ(r["countError"], "wrong number of arguments: want 3, got 2");
  EXPECT_EQ(r["typeError"], "argument 1: type must be number, but is string");
  EXPECT_EQ(r["met"], nlohmann::json({true, true}));
  EXPECT_EQ(r["background"], "rgb(1, 2, 3)");  // the program's style sheet is in the document
}

TEST_F(GtkWindow, TicketModeServesEveryBinding) {
  const PageRun run = Open({"-trayAction", "ticket", "-trayTitle", "Desk \u00e9"}, [] { return std::string(); });
  EXPECT_EQ(run.status, 0);
  ExpectBridge(run);
  const nlohmann::json& r = run.report;
  EXPECT_EQ(r["keys"], nlohmann::json({"createTicket", "startType", "testHook"}));
  EXPECT_EQ(r["startType"], "ticket");
  EXPECT_EQ(r["label"], "Desk \u00e9");
  EXPECT_EQ(r["message"], "");
  // No installation beside the test program: the answer names what is missing.
  EXPECT_EQ(r["ticket"], "Unable to parse assetinfo config file");
  EXPECT_EQ(r["size"], nlohmann::json({550, 550}));
}

TEST_F(GtkWindow, NotificationModeShowsTheMessageOnce) {
  const std::string folder = paths::ToUtf8(dir_.path() / "data");
  std::filesystem::create_directories(dir_.path() / "data" / "Quillmar");
  // The trailing byte is not valid UTF-8, which the message check below relies on.
  std::ofstream(dir_.path() / "data" / "Quillmar" / "n.html", std::ios::binary) << "<h1>Reboot</h1>\xFF";
  const PageRun run = Open({"-trayHtml", "n.html"}, [folder] { return folder; });
  EXPECT_EQ(run.status, 0);
  ExpectBridge(run);
  const nlohmann::json& r = run.report;
  EXPECT_EQ(r["keys"], nlohmann::json({"startType", "testHook"}));
  EXPECT_EQ(r["startType"], "systemTray");
  EXPECT_EQ(r["label"], "Quillmar");
  EXPECT_EQ(r["message"], "<h1>Reboot</h1>\xEF\xBF\xBD");  // the invalid byte arrives as U+FFFD
  EXPECT_EQ(r["size"], nlohmann::json({350, 350}));
  // Showing the message deletes its file, so it cannot be shown a second time.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "Quillmar" / "n.html"));
}

// The shipped program: it opens its window with the built-in page, and an
// interrupt or termination signal closes the window and ends it normally.
TEST_F(GtkWindow, ShippedProgramEndsNormallyOnSignals) {
  // Each signal gets its own child process.
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child's standard output goes into the pipe, so the test can see when the page has
    // started.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const char* argv[] = {QM_PROGRAM, "-trayAction", "ticket", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QM_PROGRAM, &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The page asks for its start data once the window shows it.
    std::string out;
    char c;
    // Reads one byte at a time until the line appears or the child closes its output.
    while (out.find("Basic is called stype.startType() ticket") == std::string::npos && read(fds[0], &c, 1) == 1) {
      out += c;
    }
    EXPECT_NE(out.find("Basic is called stype.startType() ticket"), std::string::npos) << out;
    // The signal arrives only after the page is running; the read after it drains output until the
    // child exits.
    kill(pid, sig);
    while (read(fds[0], &c, 1) == 1) out += c;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit with status 0, not death by the signal, shows that the program handled the
    // signal itself.
    EXPECT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  }
}

}  // namespace
