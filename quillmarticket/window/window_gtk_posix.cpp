// The Linux window: GTK 3 with a WebKitGTK 4.1 web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "common/base/text.h"
#include "quillmarticket/window/page_policy.h"
#include "quillmarticket/window/window.h"

namespace window {
namespace {

// One name shared by the signal detail, the handler registration and PostFunction; all three must
// agree.
constexpr char kChannel[] = "qm";

// What outlives the window for work queued from other threads: a call
// queued after the window closed finds no view and does nothing.
struct Core {
  // OnDestroy sets both pointers back to null; OnWindowThread, Load and Run test them to tell a
  // closed window from an open one.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebWindow::MessageHandler on_message;
  NavigationGuard guard;
  std::function<void(const std::string&)> open_in_browser;
};

// Runs fn on the window's thread with the core, if the window still exists.
template <class Fn>
void OnWindowThread(const std::shared_ptr<Core>& core, Fn fn) {
  // The job holds its own reference to the core, so the core outlives the window object while a
  // job is still queued.
  struct Job {
    std::shared_ptr<Core> core;
    Fn fn;
  };
  // The callback runs once on the default main loop, so the work happens on the window's thread;
  // it takes back ownership of the job and frees it after running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        if (job->core->window != nullptr) job->fn(*job->core);
        return G_SOURCE_REMOVE;
      },
      new Job{core, std::move(fn)}, nullptr);
}

template <class T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

class GtkWebWindow : public WebWindow {
 public:
  GtkWebWindow() : core_(std::make_shared<Core>()) {}

  ~GtkWebWindow() override {
    if (core_->window != nullptr) gtk_widget_destroy(core_->window);
    // Drain what the loop still holds for this window (the destroy signal,
    // queued replies) so it does not linger into a later window.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  // The colour is parsed first, so a bad colour fails before any object is made. The signal
  // handlers get a raw pointer to the core, which this object keeps alive through core_.
  base::Error Create(const Settings& s) {
    GdkRGBA background{};
    if (!gdk_rgba_parse(&background, s.background.c_str())) {
      return base::Error::New(text::Sprintf("bad background colour %q", s.background));
    }
    GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    ucm_ = ucm.get();
    g_signal_connect(ucm_, (std::string("script-message-received::") + kChannel).c_str(),
                     G_CALLBACK(&GtkWebWindow::OnScriptMessage), core_.get());
    // The handler for "script-message-received::qm" is connected just before this registration of
    // the same name.
    if (!webkit_user_content_manager_register_script_message_handler(ucm_, kChannel)) {
      return base::Error::New("cannot register the page's message channel");
    }
    // Nothing the page stores (cookies, storage, caches) outlives the window.
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
    // The web context and the content manager are construct-only properties, so both are given to
    // g_object_new.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", ucm_, nullptr));
    core_->view = WEBKIT_WEB_VIEW(view);
    core_->open_in_browser = s.open_in_browser;
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWebWindow::OnDecidePolicy), core_.get());
    // No default context menu: it offers reload, back and forward.
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) { return TRUE; }),
                     nullptr);
    WebKitSettings* settings = webkit_web_view_get_settings(core_->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

    // The view paints this colour before the page draws anything.
    webkit_web_view_set_background_color(core_->view, &background);

    core_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(core_->window), s.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(core_->window), s.width, s.height);
    gtk_window_set_resizable(GTK_WINDOW(core_->window), s.resizable ? TRUE : FALSE);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    // For example, a background of "#102030" gives the rule "window { background-color: #102030;
    // }", so the window behind the view matches the page.
    const std::string rule = "window { background-color: " + s.background + "; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(core_->window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_container_add(GTK_CONTAINER(core_->window), view);
    g_signal_connect(core_->window, "destroy", G_CALLBACK(&GtkWebWindow::OnDestroy), core_.get());
    // The content manager's reference is kept only once Create succeeds; AddInitScript adds
    // scripts through ucm_ later.
    ucm_ref_ = std::move(ucm);
    return {};
  }

  // Returns a function expression that the bridge can call with a text.
  std::string PostFunction() const override {
    return std::string("function (text) { window.webkit.messageHandlers.") + kChannel + ".postMessage(text); }";
  }

  // Only the top frame gets the script, at document start; it affects only documents loaded after
  // it is added, hence the rule to call it before Load.
  void AddInitScript(std::string script) override {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, user_script);
    webkit_user_script_unref(user_script);
  }

  void SetMessageHandler(MessageHandler handler) override { core_->on_message = std::move(handler); }

  void Load(std::string html) override {
    if (core_->view == nullptr) return;
    // The guard is told first, so that the navigation this load starts is the one it lets through.
    core_->guard.ExpectOwnLoad();
    webkit_web_view_load_html(core_->view, html.c_str(), nullptr);
  }

  void Eval(std::string script) override {
    // Queued to the window thread, so any thread may call it; the result is never collected, and
    // the length is passed explicitly.
    OnWindowThread(core_, [script = std::move(script)](Core& core) {
      webkit_web_view_evaluate_javascript(core.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  // Blocks in gtk_main until OnDestroy quits the loop; a window that Create never built returns at
  // once.
  void Run() override {
    if (core_->window == nullptr) return;
    gtk_widget_show_all(core_->window);
    gtk_main();
  }

  void Terminate() override {
    // Queued like Eval, so it may come from any thread; once the window is gone, the job sees a
    // null window and does nothing.
    OnWindowThread(core_, [](Core& core) { gtk_widget_destroy(core.window); });
  }

 private:
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* core = static_cast<Core*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Non-string messages, and any message arriving before a handler is set, are dropped.
    if (!jsc_value_is_string(value) || !core->on_message) return;
    gchar* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    core->on_message(std::move(message));
  }

  // Keeps the window on the program's own document: every other navigation
  // of the page or its frames is refused, popups are never made, and a
  // person's web link opens in the browser instead.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* core = static_cast<Core*>(data);
    // Response decisions come after a navigation was allowed; returning FALSE lets WebKit handle
    // them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show what was allowed
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    const bool by_user = webkit_navigation_action_is_user_gesture(action) != FALSE;
    // New-window requests never depend on the guard's state, so they use its static check;
    // navigations of the page or its frames go through the guard.
    const Navigation verdict = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                   ? NavigationGuard::DecideNewWindow(url, by_user)
                                   : core->guard.Decide(url, by_user);
    if (verdict == Navigation::kAllow) {
      webkit_policy_decision_use(decision);
      // TRUE tells WebKit the decision has been made here.
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == Navigation::kOpenInBrowser && core->open_in_browser) core->open_in_browser(url);
    return TRUE;
  }

  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    core->window = nullptr;
    core->view = nullptr;
    // Destruction can happen without a running loop, for example from the destructor before Run;
    // gtk_main_quit is called only inside gtk_main.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  std::shared_ptr<Core> core_;
  WebKitUserContentManager* ucm_ = nullptr;
  GObjectPtr<WebKitUserContentManager> ucm_ref_;
};

}  // namespace

void OpenInBrowser(const std::string& url) {
  // Any failure to open the address goes unreported, since no error out-parameter is passed.
  gtk_show_uri_on_window(nullptr, url.c_str(), GDK_CURRENT_TIME, nullptr);
}

std::pair<std::unique_ptr<WebWindow>, base::Error> CreateWebWindow(const Settings& settings) {
  // Fails without aborting when no display can be opened, so the caller gets an error instead of
  // the program ending.
  if (!gtk_init_check(nullptr, nullptr)) {
    return {nullptr, base::Error::New("cannot open a window: no display could be opened (is DISPLAY set?)")};
  }
  auto w = std::make_unique<GtkWebWindow>();
  if (base::Error err = w->Create(settings); err) return {nullptr, err};
  return {std::unique_ptr<WebWindow>(std::move(w)), base::Error()};
}

}  // namespace window
