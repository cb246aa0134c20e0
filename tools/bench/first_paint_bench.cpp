// Time from process start to the first paint of a window (not a test:
// nothing is asserted). Run by tools/bench/run_first_paint_bench.py under a
// private X server, one window per process, so that WebKit's own processes
// start afresh each time:
//
//   first_paint_bench ours   the window program's window: our WebKitGTK
//                            backend, the page bridge and the embedded page,
//                            at the ticket window's size
//   first_paint_bench bare   a bare GTK window with a WebKitWebView of the
//                            same size showing an empty document
//
// Both pages carry the same probe: the first animation frame schedules a
// task, which runs once that frame has been painted; the task posts a text
// to the program, which prints the elapsed time and closes the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "quillmarticket/frontend/page.h"
#include "quillmarticket/window/bridge.h"
#include "quillmarticket/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();

constexpr int kSide = 550;  // the ticket window's size
constexpr const char* kPainted = "qm-first-paint";

void ReportPainted() {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - kStart).count();
  std::printf("first paint: %.1f ms\n", ms);
  std::fflush(stdout);
}

std::string Probe(const std::string& post_function) {
  return "requestAnimationFrame(function () { setTimeout(function () { (" + post_function + ")(\"" + kPainted +
         "\"); }, 0); });";
}

// The window program's window with one more message: the probe's. Every
// other message goes on to the bridge.
class Watched : public window::WebWindow {
 public:
  explicit Watched(window::WebWindow& inner) : inner_(inner) {}
  std::string PostFunction() const override { return inner_.PostFunction(); }
  void AddInitScript(std::string script) override { inner_.AddInitScript(std::move(script)); }
  void SetMessageHandler(MessageHandler handler) override {
    inner_.SetMessageHandler([this, handler = std::move(handler)](std::string message) {
      if (message == kPainted) {
        ReportPainted();
        inner_.Terminate();
        return;
      }
      if (handler) handler(std::move(message));
    });
  }
  void Load(std::string html) override { inner_.Load(std::move(html)); }
  void Eval(std::string script) override { inner_.Eval(std::move(script)); }
  void Run() override { inner_.Run(); }
  void Terminate() override { inner_.Terminate(); }

 private:
  window::WebWindow& inner_;
};

int RunOurs() {
  auto [win, err] = window::CreateWebWindow(window::Settings{kSide, kSide, " ", "#131313", true});
  if (err) {
    std::fprintf(stderr, "window: %s\n", err.Text().c_str());
    return 1;
  }
  Watched watched(*win);
  watched.SetMessageHandler(nullptr);
  window::Bridge bridge(watched);
  watched.AddInitScript("window.addEventListener('DOMContentLoaded', function () { " +
                        Probe(watched.PostFunction()) + " });");
  bridge.Show(frontend::Style(), frontend::Script());
  watched.Run();
  return 0;
}

void OnBareMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  ReportPainted();
  gtk_main_quit();
}

int RunBare() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kSide, kSide);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(OnBareMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  const std::string probe = "window.addEventListener('DOMContentLoaded', function () { " +
                            Probe("function (t) { window.webkit.messageHandlers.bench.postMessage(t); }") + " });";
  WebKitUserScript* script =
      webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!DOCTYPE html><html><body></body></html>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "ours") == 0) return RunOurs();
  if (argc == 2 && std::strcmp(argv[1], "bare") == 0) return RunBare();
  std::fprintf(stderr, "usage: first_paint_bench ours|bare\n");
  return 2;
}
