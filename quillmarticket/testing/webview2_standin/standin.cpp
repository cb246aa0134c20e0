// A stand-in WebView2 runtime for the tests: a WebView2Loader.dll whose
// CreateCoreWebView2EnvironmentWithOptions hands back environment, controller
// and view objects of its own, built on the program's declarations of the
// interfaces. It plays the browser's and the page's side of the protocol:
//
//   - it records what the program asks of the runtime in a log file
//     (QM_STANDIN_LOG): the user-data folder, the settings, the scripts, the
//     navigations it raised and what the program decided, and every reply
//     the program executes as window.__qmReply(id, ok, value);
//   - once the program has loaded its document it plays a script
//     (QM_STANDIN_SCRIPT), one step a line:
//       post <text>                  a message from the program's document
//       post-from <source> <text>    a message from another document
//       await <id>                   until the reply to call <id> arrived
//       navigate <user|script> <uri> a navigation of the window
//       frame-navigate <user|script> <uri>
//       new-window <user|script> <uri>
//       sleep <ms>
//       close                        the person closes the window
//     and closes the window when the script ends.
//
// Like the real runtime it answers on the thread's message loop, so the
// program's waiting for the environment and the control is exercised.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillmarticket/window/webview2_windows.h"

namespace {

// The private message both window procedures dispatch on: with it, the parameter points to a
// std::function the sender still owns; kRunOnUiThread + 1 is the posted variant, whose function is
// heap-allocated and owned by the receiver.
constexpr UINT kRunOnUiThread = WM_APP + 7;

// Converts a null-terminated UTF-16 string to UTF-8, with null giving an empty string. The first
// call measures the length including the terminator, so n - 1 bytes are kept; for L"" n is 1 and
// the second conversion is skipped.
std::string Narrow(const wchar_t* w) {
  if (w == nullptr) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Returns a CoTaskMemAlloc'd UTF-16 copy of s, the allocator COM callers free LPWSTR results with,
// or null only when allocation fails. n counts the terminator, and at least one wchar_t is
// allocated and zeroed so a failed measurement still yields an empty string.
LPWSTR TaskText(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(wchar_t) * (n > 0 ? n : 1)));
  if (out == nullptr) return nullptr;
  out[0] = L'\0';
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out, n);
  return out;
}

// An unset variable reads as an empty string; the watched-file check relies on that to skip itself
// when QM_STANDIN_WATCH is not given.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The log the test reads, one line per event.
void Log(const std::string& line) {
  // One function-local mutex serializes appends from the UI thread and the script thread so lines
  // never interleave; the temporary stream is closed at the end of each statement, so each line
  // reaches the file before the next event.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::ofstream(Env("QM_STANDIN_LOG"), std::ios::app | std::ios::binary) << line << "\n";
}

// Runs fn on the thread that created the environment (the program's window
// thread), the way the runtime raises its events. Used from the script
// thread; returns once fn has run, or at once when the window is gone.
HWND g_ui = nullptr;
// SendMessageW blocks until UiProc has run fn on g_ui's thread, which is why fn may capture the
// caller's locals by reference, as the lambdas in Step do.
void OnUiThread(const std::function<void()>& fn) {
  SendMessageW(g_ui, kRunOnUiThread, 0, reinterpret_cast<LPARAM>(&fn));
}
// lp is only borrowed here: the std::function lives on the sending thread's stack for as long as
// SendMessageW waits.
LRESULT CALLBACK UiProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunOnUiThread) {
    (*reinterpret_cast<const std::function<void()>*>(lp))();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
// Later, from this thread's message loop, as the runtime's completions come.
void Later(std::function<void()> fn) {
  // The function is moved to the heap because PostMessageW returns before it runs; UiProcLater
  // takes ownership and deletes it once it has been called.
  PostMessageW(g_ui, kRunOnUiThread + 1, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}
LRESULT CALLBACK UiProcLater(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunOnUiThread + 1) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
    (*fn)();
    return 0;
  }
  // Anything else goes on to UiProc, which handles the synchronous variant and default processing;
  // the class is registered with this procedure, so g_ui serves both variants.
  return UiProc(hwnd, msg, wp, lp);
}

// Reference counting and QueryInterface for the objects below.
template <class Self, class... Interfaces>
class Object : public Interfaces... {
 public:
  // Virtual so that delete this in Release destroys the most-derived object.
  virtual ~Object() = default;
  // The count is atomic because the UI thread and the script thread both add and drop references
  // on the View.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // Every object starts at one reference, owned by whoever called new; the Release that brings
    // the count to zero deletes it.
    if (left == 0) delete this;
    return left;
  }
  // Self::Find maps an IID to the matching interface pointer or null; a pointer handed out counts
  // as a new reference, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = static_cast<Self*>(this)->Find(iid);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Defines an interface method this runtime does not implement: the parameter types are listed
// unnamed, and the body ignores them and returns E_NOTIMPL.
#define STUB(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

template <class T>
void Hold(T*& slot, T* value) {
  // AddRef on the new value before releasing the old keeps the object alive when value is already
  // in slot; passing null only releases what the slot held.
  if (value != nullptr) value->AddRef();
  if (slot != nullptr) slot->Release();
  slot = value;
}

// One object answers for all three settings interface versions; the status-bar, dev-tools,
// context-menu and accelerator-key setters are logged, and every other property returns E_NOTIMPL.
class Settings final : public Object<Settings, wv2::Settings3> {
 public:
  void* Find(REFIID iid) {
    if (iid == IID_IUnknown || iid == wv2::kSettingsId || iid == wv2::kSettings2Id || iid == wv2::kSettings3Id) {
      return static_cast<wv2::Settings3*>(this);
    }
    return nullptr;
  }
  STUB(get_IsScriptEnabled, BOOL*)
  STUB(put_IsScriptEnabled, BOOL)
  STUB(get_IsWebMessageEnabled, BOOL*)
  STUB(put_IsWebMessageEnabled, BOOL)
  STUB(get_AreDefaultScriptDialogsEnabled, BOOL*)
  STUB(put_AreDefaultScriptDialogsEnabled, BOOL)
  STUB(get_IsStatusBarEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return Set("statusbar", on); }
  STUB(get_AreDevToolsEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return Set("devtools", on); }
  STUB(get_AreDefaultContextMenusEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override { return Set("contextmenus", on); }
  STUB(get_AreHostObjectsAllowed, BOOL*)
  STUB(put_AreHostObjectsAllowed, BOOL)
  STUB(get_IsZoomControlEnabled, BOOL*)
  STUB(put_IsZoomControlEnabled, BOOL)
  STUB(get_IsBuiltInErrorPageEnabled, BOOL*)
  STUB(put_IsBuiltInErrorPageEnabled, BOOL)
  STUB(get_UserAgent, LPWSTR*)
  STUB(put_UserAgent, LPCWSTR)
  STUB(get_AreBrowserAcceleratorKeysEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override {
    return Set("accelerators", on);
  }

 private:
  // Logs "setting <name> 1" for any nonzero BOOL and "setting <name> 0" for FALSE, and always
  // succeeds.
  static HRESULT Set(const char* name, BOOL on) {
    Log(std::string("setting ") + name + (on ? " 1" : " 0"));
    return S_OK;
  }
};

// A web message carrying the source and text a script step gave; the JSON getter returns
// E_NOTIMPL, so the program can read the message only as a string.
class MessageArgs final : public Object<MessageArgs, wv2::MessageArgs> {
 public:
  MessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}
  void* Find(REFIID iid) {
    return iid == IID_IUnknown || iid == wv2::kMessageArgsId ? static_cast<wv2::MessageArgs*>(this) : nullptr;
  }
  // Each getter hands out a fresh CoTaskMem copy that the caller frees; a failed allocation is
  // reported as E_OUTOFMEMORY with *out left null.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return (*out = TaskText(source_)) ? S_OK : E_OUTOFMEMORY; }
  STUB(get_WebMessageAsJson, LPWSTR*)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    return (*out = TaskText(text_)) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::string source_, text_;
};

// Arguments for a navigation raised by View::Navigation; the program's handler refuses it through
// put_Cancel, and cancel() reads the decision back after the handler returns.
class NavigationArgs final : public Object<NavigationArgs, wv2::NavigationArgs> {
 public:
  NavigationArgs(std::string uri, bool by_user) : uri_(std::move(uri)), by_user_(by_user) {}
  void* Find(REFIID iid) {
    return iid == IID_IUnknown || iid == wv2::kNavigationArgsId ? static_cast<wv2::NavigationArgs*>(this) : nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = TaskText(uri_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = by_user_;
    return S_OK;
  }
  STUB(get_IsRedirected, BOOL*)
  STUB(get_RequestHeaders, IUnknown**)
  STUB(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // Any nonzero BOOL counts as a cancel.
    cancel_ = cancel != FALSE;
    return S_OK;
  }
  STUB(get_NavigationId, UINT64*)
  bool cancel() const { return cancel_; }

 private:
  std::string uri_;
  bool by_user_;
  bool cancel_ = false;
};

// The program claims the request through put_Handled; the new-window step reads handled() after
// the handler returns and logs it.
class NewWindowArgs final : public Object<NewWindowArgs, wv2::NewWindowArgs> {
 public:
  NewWindowArgs(std::string uri, bool by_user) : uri_(std::move(uri)), by_user_(by_user) {}
  void* Find(REFIID iid) {
    return iid == IID_IUnknown || iid == wv2::kNewWindowArgsId ? static_cast<wv2::NewWindowArgs*>(this) : nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = TaskText(uri_)) ? S_OK : E_OUTOFMEMORY; }
  STUB(put_NewWindow, wv2::View*)
  STUB(get_NewWindow, wv2::View**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  STUB(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = by_user_;
    return S_OK;
  }
  STUB(GetDeferral, IUnknown**)
  STUB(get_WindowFeatures, IUnknown**)
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  bool by_user_;
  bool handled_ = false;
};

// What the script thread waits for: the program's replies.
struct Replies {
  std::mutex mu;
  std::condition_variable cv;
  std::map<long long, std::string> by_id;
  bool closed = false;
};
Replies g_replies;

// Keeps the one handler of each kind the program registers and raises them when the script asks;
// its own reference count keeps it alive while a posted navigation or the script thread still uses
// it.
class View final : public Object<View, wv2::View> {
 public:
  void* Find(REFIID iid) { return iid == IID_IUnknown || iid == wv2::kViewId ? static_cast<wv2::View*>(this) : nullptr; }
  // Releases the registered handlers and the Settings object, whose initial reference belongs to
  // this view.
  ~View() override {
    DropHandlers();
    settings_->Release();
  }

  // Releasing every handler makes later script steps raise nothing, since Navigation and Step
  // check each handler for null before invoking it; Controller::Close calls this.
  void DropHandlers() {
    Hold<wv2::MessageReceived>(on_message_, nullptr);
    Hold<wv2::NavigationStarting>(on_navigation_, nullptr);
    Hold<wv2::NavigationStarting>(on_frame_navigation_, nullptr);
    Hold<wv2::NewWindowRequested>(on_new_window_, nullptr);
  }

  // Hands out the single Settings object with a new reference for the caller.
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::Settings** out) override {
    settings_->AddRef();
    *out = settings_;
    return S_OK;
  }
  STUB(get_Source, LPWSTR*)
  STUB(Navigate, LPCWSTR)
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    // Only the UTF-8 size of the document is logged, which keeps the log to one line whatever the
    // markup holds.
    Log("navigate-to-string " + std::to_string(Narrow(html).size()) + " bytes");
    // This reference keeps the view alive until the posted lambda has run, even if the controller
    // is closed and released first; the lambda drops it.
    AddRef();
    // Raised later from the message loop, so NavigateToString returns before the program's
    // NavigationStarting handler sees its own document.
    Later([this] {
      // The runtime starts a document from a string as a data: URL.
      const bool shown = Navigation(on_navigation_, "data:text/html;charset=utf-8;base64,PGh0bWw+", false, "own");
      // The script starts only when the program lets its own document's navigation through; a
      // refusal leaves the window open with no script running.
      if (shown) StartScript();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::NavigationStarting* h, wv2::Token* t) override {
    // Only one handler per event is kept: a second add replaces the first. Each event gets its own
    // fixed token value.
    Hold(on_navigation_, h);
    t->value = 1;
    return S_OK;
  }
  STUB(remove_NavigationStarting, wv2::Token)
  STUB(add_ContentLoading, IUnknown*, wv2::Token*)
  STUB(remove_ContentLoading, wv2::Token)
  STUB(add_SourceChanged, IUnknown*, wv2::Token*)
  STUB(remove_SourceChanged, wv2::Token)
  STUB(add_HistoryChanged, IUnknown*, wv2::Token*)
  STUB(remove_HistoryChanged, wv2::Token)
  STUB(add_NavigationCompleted, IUnknown*, wv2::Token*)
  STUB(remove_NavigationCompleted, wv2::Token)
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(wv2::NavigationStarting* h, wv2::Token* t) override {
    Hold(on_frame_navigation_, h);
    t->value = 2;
    return S_OK;
  }
  STUB(remove_FrameNavigationStarting, wv2::Token)
  STUB(add_FrameNavigationCompleted, IUnknown*, wv2::Token*)
  STUB(remove_FrameNavigationCompleted, wv2::Token)
  STUB(add_ScriptDialogOpening, IUnknown*, wv2::Token*)
  STUB(remove_ScriptDialogOpening, wv2::Token)
  STUB(add_PermissionRequested, IUnknown*, wv2::Token*)
  STUB(remove_PermissionRequested, wv2::Token)
  STUB(add_ProcessFailed, IUnknown*, wv2::Token*)
  STUB(remove_ProcessFailed, wv2::Token)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown*) override {
    // Only whether the init script posts through window.chrome.webview.postMessage is logged, not
    // its text.
    const std::string s = Narrow(script);
    Log(std::string("init-script posts-through-webview=") +
        (s.find("window.chrome.webview.postMessage") != std::string::npos ? "1" : "0"));
    return S_OK;
  }
  STUB(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown*) override {
    // Every executed script goes to Reply; the completion handler argument is ignored and never
    // invoked.
    Reply(Narrow(script));
    return S_OK;
  }
  STUB(CapturePreview, int, IStream*, IUnknown*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    Log("reload");
    return S_OK;
  }
  STUB(PostWebMessageAsJson, LPCWSTR)
  STUB(PostWebMessageAsString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::MessageReceived* h, wv2::Token* t) override {
    Hold(on_message_, h);
    t->value = 3;
    return S_OK;
  }
  STUB(remove_WebMessageReceived, wv2::Token)
  STUB(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  STUB(get_BrowserProcessId, UINT32*)
  STUB(get_CanGoBack, BOOL*)
  STUB(get_CanGoForward, BOOL*)
  STUB(GoBack)
  STUB(GoForward)
  STUB(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  STUB(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::NewWindowRequested* h, wv2::Token* t) override {
    Hold(on_new_window_, h);
    t->value = 4;
    return S_OK;
  }
  STUB(remove_NewWindowRequested, wv2::Token)
  STUB(add_DocumentTitleChanged, IUnknown*, wv2::Token*)
  STUB(remove_DocumentTitleChanged, wv2::Token)
  STUB(get_DocumentTitle, LPWSTR*)
  STUB(AddHostObjectToScript, LPCWSTR, VARIANT*)
  STUB(RemoveHostObjectFromScript, LPCWSTR)
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    Log("devtools-opened");
    return S_OK;
  }
  STUB(add_ContainsFullScreenElementChanged, IUnknown*, wv2::Token*)
  STUB(remove_ContainsFullScreenElementChanged, wv2::Token)
  STUB(get_ContainsFullScreenElement, BOOL*)
  STUB(add_WebResourceRequested, IUnknown*, wv2::Token*)
  STUB(remove_WebResourceRequested, wv2::Token)
  STUB(AddWebResourceRequestedFilter, LPCWSTR, int)
  STUB(RemoveWebResourceRequestedFilter, LPCWSTR, int)
  STUB(add_WindowCloseRequested, IUnknown*, wv2::Token*)
  STUB(remove_WindowCloseRequested, wv2::Token)

  // Raises a navigation; true when the program let it happen.
  bool Navigation(wv2::NavigationStarting* handler, const std::string& uri, bool by_user, const char* what) {
    auto* args = new NavigationArgs(uri, by_user);
    if (handler != nullptr) handler->Invoke(this, args);
    const bool allowed = !args->cancel();
    Log(std::string(what) + "-navigation " + uri + " " + (allowed ? "allowed" : "refused"));
    args->Release();
    return allowed;
  }

  void Step(const std::string& verb, std::istringstream& in);

  // The window the controller was created for; the close step and the end of the script post
  // WM_CLOSE to it.
  HWND parent = nullptr;

 private:
  void StartScript();
  void Reply(const std::string& script);

  // Created with one reference that this view owns and releases in its destructor.
  Settings* settings_ = new Settings();
  // Each handler slot holds one reference, managed through Hold.
  wv2::MessageReceived* on_message_ = nullptr;
  wv2::NavigationStarting* on_navigation_ = nullptr;
  wv2::NavigationStarting* on_frame_navigation_ = nullptr;
  wv2::NewWindowRequested* on_new_window_ = nullptr;
};

// The program answers a call with window.__qmReply(id, ok, value);
void View::Reply(const std::string& script) {
  // A reply script has the form window.__qmReply(<id>,<ok>,<value>);. The id is read with atoll,
  // and the text after the first comma, minus a trailing ");", is kept: for
  // window.__qmReply(3,true,"x"); the log gets reply 3 true,"x". Any other script is logged whole
  // as script <text>.
  constexpr std::string_view kReply = "window.__qmReply(";
  if (!script.starts_with(kReply)) {
    Log("script " + script);
    return;
  }
  const size_t comma = script.find(',');
  const long long id = std::atoll(script.c_str() + kReply.size());
  std::string rest = script.substr(comma + 1);
  if (rest.ends_with(");")) rest.resize(rest.size() - 2);
  Log("reply " + std::to_string(id) + " " + rest);
  std::lock_guard lock(g_replies.mu);
  // A second reply with the same id overwrites the first; notify_all wakes every waiting await
  // step, and each rechecks its own id.
  g_replies.by_id[id] = rest;
  g_replies.cv.notify_all();
}

// Runs on the script thread. Steps that reach the program go through OnUiThread, which blocks
// until done, so steps take effect in script order and handlers are always called on the window's
// thread.
void View::Step(const std::string& verb, std::istringstream& in) {
  std::string arg;
  if (verb == "post" || verb == "post-from") {
    // A plain post comes from about:blank unless post-from names another source; the rest of the
    // line, with leading spaces skipped, is the message text and may contain spaces.
    std::string source = "about:blank";
    if (verb == "post-from") in >> source;
    std::getline(in >> std::ws, arg);
    Log(verb + " " + arg);
    // source and arg are captured by reference, which works because OnUiThread waits until the
    // lambda has run.
    OnUiThread([&] {
      auto* args = new MessageArgs(source, arg);
      if (on_message_ != nullptr) on_message_->Invoke(this, args);
      args->Release();
    });
  } else if (verb == "await") {
    long long id = 0;
    in >> id;
    std::unique_lock lock(g_replies.mu);
    // Waits at most 30 seconds; on timeout it logs no-reply <id> and the script goes on with its
    // next line, so a missing reply shows in the log instead of hanging the test.
    if (!g_replies.cv.wait_for(lock, std::chrono::seconds(30), [&] { return g_replies.by_id.count(id) > 0; })) {
      Log("no-reply " + std::to_string(id));
    }
  } else if (verb == "navigate" || verb == "frame-navigate") {
    std::string who;
    in >> who >> arg;
    OnUiThread([&] {
      // navigate goes to the window's NavigationStarting handler and frame-navigate to the frame
      // handler, logged as window-navigation or frame-navigation.
      Navigation(verb == "navigate" ? on_navigation_ : on_frame_navigation_, arg, who == "user",
                 verb == "navigate" ? "window" : "frame");
    });
  } else if (verb == "new-window") {
    std::string who;
    in >> who >> arg;
    OnUiThread([&] {
      auto* args = new NewWindowArgs(arg, who == "user");
      if (on_new_window_ != nullptr) on_new_window_->Invoke(this, args);
      Log("new-window " + arg + (args->handled() ? " handled" : " unhandled"));
      args->Release();
    });
  } else if (verb == "sleep") {
    int ms = 0;
    in >> ms;
    // Blocks only the script thread; the window thread keeps pumping messages meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else if (verb == "close") {
    Log("close");
    // Posted, not sent, so the program handles the close on its own thread while this thread goes
    // on.
    PostMessageW(parent, WM_CLOSE, 0, 0);
  }
}

void View::StartScript() {
  AddRef();  // released by the script thread when it ends
  std::thread([this] {
    // An unset or unreadable QM_STANDIN_SCRIPT yields no lines, so the window is closed straight
    // away.
    std::ifstream script(Env("QM_STANDIN_SCRIPT"));
    std::string line;
    while (std::getline(script, line)) {
      // Drops a trailing carriage return so scripts saved with CRLF line endings parse the same.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream in(line);
      std::string verb;
      // Blank lines have no verb and are skipped; a verb Step does not know matches no branch and
      // does nothing.
      if (in >> verb) Step(verb, in);
      if (verb == "close") break;
    }
    PostMessageW(parent, WM_CLOSE, 0, 0);  // a script that forgets to close still ends
    Release();
  }).detach();
}

// Creates and owns one View for its parent window; get_CoreWebView2 shares that view with a new
// reference on every call.
class Controller final : public Object<Controller, wv2::Controller2> {
 public:
  explicit Controller(HWND parent) : view_(new View()) { view_->parent = parent; }
  ~Controller() override { view_->Release(); }
  void* Find(REFIID iid) {
    if (iid == IID_IUnknown || iid == wv2::kControllerId || iid == wv2::kController2Id) {
      return static_cast<wv2::Controller2*>(this);
    }
    return nullptr;
  }
  STUB(get_IsVisible, BOOL*)
  STUB(put_IsVisible, BOOL)
  STUB(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  STUB(get_ZoomFactor, double*)
  STUB(put_ZoomFactor, double)
  STUB(add_ZoomFactorChanged, IUnknown*, wv2::Token*)
  STUB(remove_ZoomFactorChanged, wv2::Token)
  STUB(SetBoundsAndZoomFactor, RECT, double)
  STUB(MoveFocus, int)
  STUB(add_MoveFocusRequested, IUnknown*, wv2::Token*)
  STUB(remove_MoveFocusRequested, wv2::Token)
  STUB(add_GotFocus, IUnknown*, wv2::Token*)
  STUB(remove_GotFocus, wv2::Token)
  STUB(add_LostFocus, IUnknown*, wv2::Token*)
  STUB(remove_LostFocus, wv2::Token)
  STUB(add_AcceleratorKeyPressed, IUnknown*, wv2::Token*)
  STUB(remove_AcceleratorKeyPressed, wv2::Token)
  STUB(get_ParentWindow, HWND*)
  STUB(put_ParentWindow, HWND)
  STUB(NotifyParentWindowPositionChanged)
  HRESULT STDMETHODCALLTYPE Close() override {
    // controller-closed is logged only the first time, but every call drops the view's handlers,
    // so no later script step can reach the program once it has closed the control.
    if (!closed_) Log("controller-closed");
    closed_ = true;
    view_->DropHandlers();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::View** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  STUB(get_DefaultBackgroundColor, wv2::Colour*)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::Colour c) override {
    char text[16];
    // Each channel is printed as two lowercase hex digits: R=255, G=0, B=16 gives "background
    // #ff0010".
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.R, c.G, c.B);
    Log(std::string("background ") + text);
    return S_OK;
  }

 private:
  View* view_;
  bool closed_ = false;
};

class Environment final : public Object<Environment, wv2::Environment> {
 public:
  void* Find(REFIID iid) {
    return iid == IID_IUnknown || iid == wv2::kEnvironmentId ? static_cast<wv2::Environment*>(this) : nullptr;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, wv2::ControllerCreated* done) override {
    // A null parent or handler is refused at once; otherwise a reference on done is kept and the
    // controller arrives later from the message loop, so the program must pump messages to receive
    // it.
    if (parent == nullptr || done == nullptr) return E_INVALIDARG;
    done->AddRef();
    Later([parent, done] {
      auto* controller = new Controller(parent);
      // The controller starts with one reference; the program AddRefs it during Invoke if it keeps
      // it, and this one is dropped right after.
      done->Invoke(S_OK, controller);
      controller->Release();
      done->Release();
    });
    return S_OK;
  }
  STUB(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR, IUnknown**)
  STUB(get_BrowserVersionString, LPWSTR*)
  STUB(add_NewBrowserVersionAvailable, IUnknown*, wv2::Token*)
  STUB(remove_NewBrowserVersionAvailable, wv2::Token)
};

}  // namespace

// The exported entry point the program loads: it logs the user-data folder and, when asked,
// whether a watched file exists, then either fails or delivers an environment later through the
// calling thread's message loop.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, IUnknown* options, wv2::EnvironmentCreated* done) {
  (void)browser_folder;
  (void)options;
  // Without a completion handler nothing could be delivered, so the call fails before logging
  // anything.
  if (done == nullptr) return E_POINTER;
  Log("environment " + Narrow(user_data_folder));
  // Whether a file the test names still exists when the program asks for
  // its window (the notification it must not have consumed yet).
  if (const std::string watched = Env("QM_STANDIN_WATCH"); !watched.empty()) {
    // n counts the terminator, so the wide buffer ends in the null GetFileAttributesW needs.
    const int n = MultiByteToWideChar(CP_UTF8, 0, watched.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, watched.c_str(), -1, wide.data(), n);
    Log(std::string("watched-file ") + (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? "present" : "absent"));
  }
  // The missing-runtime case fails synchronously, before any window exists, so the program sees
  // the error from this call itself.
  if (Env("QM_STANDIN_RUNTIME") == "missing") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  WNDCLASSW wc{};
  wc.lpfnWndProc = UiProcLater;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuillmarWebView2StandIn";
  // A second call in the same process finds the class already registered; RegisterClassW then
  // fails, but CreateWindowW still finds the class by name.
  RegisterClassW(&wc);
  // HWND_MESSAGE makes a message-only window that is never shown and exists only to run posted and
  // sent work on this thread; each call replaces g_ui.
  g_ui = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  done->AddRef();
  // The environment is delivered from the message loop, so the program must keep pumping until its
  // handler runs.
  Later([done] {
    auto* env = new Environment();
    done->Invoke(S_OK, env);
    env->Release();
    done->Release();
  });
  return S_OK;
}
