// The Windows window: a plain Win32 window hosting a WebView2 control.
// WebView2Loader.dll is taken from the program's own folder at run time (the
// agent's installer ships it there); the loader finds the installed Edge
// WebView2 runtime. Every step of the start is its own method, in order in
// Create.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/base/text.h"
#include "common/platform/com_windows.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "quillmarticket/window/page_policy.h"
#include "quillmarticket/window/webview2_windows.h"
#include "quillmarticket/window/window.h"

namespace window {
namespace {

using platform::ComPtr;

// Window class registered by MakeWindow and named again in CreateWindowExW; one name serves every
// window the process makes.
constexpr wchar_t kClassName[] = L"QuillmarTicketWindow";
// Private message that Eval posts to the window so that queued scripts run on the window's own
// thread; WM_APP and above are left free for a program's own messages.
constexpr UINT kRunScripts = WM_APP + 1;

// Prints the code as eight hex digits, so HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) reads "HRESULT
// 0x80070002".
std::string HresultText(HRESULT hr) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "HRESULT 0x%08lx", static_cast<unsigned long>(hr));
  return digits;
}

// Lets ScopedHandle own the background brush: nullptr is the empty state and DeleteObject frees
// it.
struct BrushTraits {
  using handle_type = HBRUSH;
  static handle_type Invalid() { return nullptr; }
  static bool IsValid(handle_type h) { return h != nullptr; }
  static void Close(handle_type h) { ::DeleteObject(h); }
};
using ScopedBrush = platform::ScopedHandle<BrushTraits>;

// A COM callback object over a function. The runtime holds it by reference
// count, so it frees itself when the last reference goes, as COM objects do.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  // The object is born with one reference, which Adopt takes over without another AddRef; the
  // callback is deleted once that reference and every one the runtime added are released.
  static ComPtr<Interface> Make(const IID& iid, std::function<HRESULT(Args...)> fn) {
    return ComPtr<Interface>::Adopt(new Callback(iid, std::move(fn)));  // the count starts at one
  }

  // The count is atomic so that AddRef and Release stay exact even if they run on different
  // threads.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Answers only IUnknown and the one interface id given to Make; each success adds a reference
  // the caller must release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The function's HRESULT goes straight back to the runtime.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  // Private so that objects are made only by Make on the heap and destroyed only by Release.
  Callback(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  ~Callback() = default;

  std::atomic<ULONG> refs_{1};
  IID iid_;
  std::function<HRESULT(Args...)> fn_;
};

// A text the runtime allocated for us.
std::string TakeText(LPWSTR text) {
  std::string out = text != nullptr ? platform::Narrow(text) : std::string();
  // CoTaskMemFree accepts null, so a missing text needs no separate branch.
  CoTaskMemFree(text);
  return out;
}

// The result of an asynchronous start step, filled in by its callback.
template <class T>
struct Awaited {
  bool done = false;
  HRESULT result = E_PENDING;
  ComPtr<T> value;

  void Finish(HRESULT hr, T* v) {
    // A success that hands back no object becomes E_POINTER: S_OK with v == nullptr gives
    // E_POINTER, so after a succeeded Await the value is never null.
    result = SUCCEEDED(hr) && v == nullptr ? E_POINTER : hr;
    value = ComPtr<T>::Share(v);
    done = true;
  }
};

// Runs this thread's message loop until the step is done; the runtime
// answers through it.
template <class T>
HRESULT Await(const Awaited<T>& step) {
  MSG msg;
  // Stops when the callback has set done, or when GetMessageW returns 0 for WM_QUIT or -1 for an
  // error.
  while (!step.done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // A loop ended by WM_QUIT or an error before the callback ran gives E_ABORT.
  return step.done ? step.result : E_ABORT;
}

// Per user, under the local application-data folder.
std::pair<std::wstring, base::Error> UserDataFolder() {
  PWSTR local = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  // Empty both when the call fails and when it succeeds without a path; either way the runtime's
  // buffer is freed next.
  std::wstring folder = SUCCEEDED(hr) && local != nullptr ? std::wstring(local) : std::wstring();
  CoTaskMemFree(local);
  if (folder.empty()) {
    return {folder, base::Error::New("cannot find the local application-data folder: " + HresultText(hr))};
  }
  // For example "...\AppData\Local" becomes "...\AppData\Local\Quillmar\quillmarticket\WebView2".
  return {folder + L"\\Quillmar\\quillmarticket\\WebView2", {}};
}

COLORREF ParseColour(const std::string& hex) {
  unsigned long v = 0;
  // Only "#rrggbb" is read; any other text leaves v at 0, which is black. "#131313" gives
  // RGB(0x13, 0x13, 0x13); strtoul stops at the first non-hex digit, so "#12zz56" gives v = 0x12,
  // a dark blue.
  if (hex.size() == 7 && hex[0] == '#') v = std::strtoul(hex.c_str() + 1, nullptr, 16);
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// The window, its WebView2 control and every runtime callback live on the thread that called
// Create, which must also call Run; view_ is set only by a successful Create, so the other methods
// need one first. Eval and Terminate only post messages and so may be called from other threads.
class WebView2Window : public WebWindow {
 public:
  // After WM_DESTROY the controller is already reset and hwnd_ cleared, so nothing is closed
  // twice; on a failed Create this tears down whatever was built.
  ~WebView2Window() override {
    if (controller_) controller_->Close();
    if (HWND hwnd = hwnd_.load(); hwnd != nullptr) DestroyWindow(hwnd);
  }

  // The order matters: the window must exist to parent the control, the environment to make the
  // control, and the control to give the view that later steps configure and listen to. The first
  // failure ends the start with its error.
  base::Error Create(const Settings& s) {
    open_in_browser_ = s.open_in_browser;
    if (!com_.Usable()) return base::Error::New("cannot initialise COM: " + HresultText(com_.Result()));
    auto [create_environment, loader_err] = LoadLoader();
    if (loader_err) return loader_err;
    if (base::Error err = MakeWindow(s); err) return err;
    if (base::Error err = StartEnvironment(create_environment); err) return err;
    if (base::Error err = StartControl(); err) return err;
    ConfigureView();
    return ListenToPage();
  }

  // The page sends text through this function; it arrives in OnMessage and, from the program's own
  // document only, reaches the handler.
  std::string PostFunction() const override {
    return "function (text) { window.chrome.webview.postMessage(text); }";
  }

  // The script runs at the start of each document created after this call, so it must come before
  // Load to reach the program's page.
  void AddInitScript(std::string script) override {
    view_->AddScriptToExecuteOnDocumentCreated(platform::Widen(script).c_str(), nullptr);
  }

  void SetMessageHandler(MessageHandler handler) override { on_message_ = std::move(handler); }

  void Load(std::string html) override {
    // The guard is told before NavigateToString starts the navigation, because that navigation
    // goes through OnNavigation and the guard's decision.
    guard_.ExpectOwnLoad();
    view_->NavigateToString(platform::Widen(html).c_str());
  }

  // Several Evals before the message is handled are all run, in order, by the first
  // RunQueuedScripts; the later messages find the queue empty.
  void Eval(std::string script) override {
    {
      std::lock_guard lock(scripts_mu_);
      scripts_.push_back(std::move(script));
    }
    // Once the window is gone the script has nowhere to run.
    if (HWND hwnd = hwnd_.load(); hwnd != nullptr) PostMessageW(hwnd, kRunScripts, 0, 0);
  }

  // Returns when WM_DESTROY posts WM_QUIT, or when GetMessageW fails.
  void Run() override {
    ShowWindow(hwnd_.load(), SW_SHOW);
    UpdateWindow(hwnd_.load());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // DefWindowProcW answers WM_CLOSE by destroying the window, whose WM_DESTROY posts the quit that
  // ends Run.
  void Terminate() override {
    if (HWND hwnd = hwnd_.load(); hwnd != nullptr) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }

 private:
  // WebView2Loader.dll from the program's folder only: a DLL of that name
  // anywhere else on the search path is never loaded. It stays loaded for
  // the life of the process, since the runtime's objects and threads may
  // outlive the window.
  std::pair<wv2::CreateEnvironmentFn, base::Error> LoadLoader() {
    HMODULE loader = LoadLibraryExW(wv2::kLoaderDll, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (loader == nullptr) {
      return {nullptr, base::Error::New("cannot show the window: WebView2Loader.dll is missing beside the program (" +
                                        platform::ErrorText(GetLastError()) + ")")};
    }
    // GetProcAddress gives a generic function pointer; casting through void* turns it into the
    // loader's function type.
    auto create = reinterpret_cast<wv2::CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(loader, wv2::kCreateEnvironmentName)));
    if (create == nullptr) {
      return {nullptr, base::Error::New(text::Sprintf("cannot show the window: WebView2Loader.dll has no %s",
                                                      wv2::kCreateEnvironmentName))};
    }
    return {create, {}};
  }

  base::Error MakeWindow(const Settings& s) {
    // One colour serves both the class brush and the control's default background, so the window
    // shows it before the page paints.
    colour_ = ParseColour(s.background);
    brush_.reset(CreateSolidBrush(colour_));
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &WebView2Window::WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = brush_.get();
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when a window was made before

    // The page gets the requested size; the frame comes on top of it.
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!s.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    // The client size is asked for and AdjustWindowRect grows it by the frame and title bar for
    // this style, so a 550 by 550 page gets a larger outer window.
    RECT frame{0, 0, s.width, s.height};
    AdjustWindowRect(&frame, style, FALSE);
    // WM_NCCREATE stores this object with the window.
    HWND hwnd = CreateWindowExW(0, kClassName, platform::Widen(s.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (hwnd == nullptr) return base::Error::New("cannot create the window: " + platform::ErrorText(GetLastError()));
    // Set only after success; WM_SIZE sent while CreateWindowExW runs finds hwnd_ still null and
    // no controller, so ResizeControl does nothing then.
    hwnd_ = hwnd;
    return {};
  }

  base::Error StartEnvironment(wv2::CreateEnvironmentFn create) {
    auto [folder, folder_err] = UserDataFolder();
    if (folder_err) return folder_err;
    // Shared with the callback, which may come after a failed start.
    auto step = std::make_shared<Awaited<wv2::Environment>>();
    auto done = Callback<wv2::EnvironmentCreated, HRESULT, wv2::Environment*>::Make(
        wv2::kEnvironmentCreatedId, [step](HRESULT hr, wv2::Environment* env) {
          step->Finish(hr, env);
          return S_OK;
        });
    // No browser folder and no options are given, leaving the loader to find the installed
    // runtime; the user data goes under the per-user folder.
    HRESULT hr = create(nullptr, folder.c_str(), nullptr, done.Get());
    if (SUCCEEDED(hr)) hr = Await(*step);
    // This code takes file-not-found, from either the call or the callback, to mean that no
    // runtime is installed.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      return base::Error::New("cannot show the window: the Microsoft Edge WebView2 runtime is not installed (" +
                              HresultText(hr) + ")");
    }
    if (FAILED(hr)) return base::Error::New("cannot start WebView2: " + HresultText(hr));
    environment_ = step->value;
    return {};
  }

  base::Error StartControl() {
    auto step = std::make_shared<Awaited<wv2::Controller>>();
    auto done = Callback<wv2::ControllerCreated, HRESULT, wv2::Controller*>::Make(
        wv2::kControllerCreatedId, [step](HRESULT hr, wv2::Controller* controller) {
          step->Finish(hr, controller);
          return S_OK;
        });
    HRESULT hr = environment_->CreateCoreWebView2Controller(hwnd_.load(), done.Get());
    if (SUCCEEDED(hr)) hr = Await(*step);
    if (SUCCEEDED(hr)) controller_ = step->value;
    // The view is read from the controller; a success that leaves it null is turned into
    // E_POINTER, so view_ is never null after Create.
    if (SUCCEEDED(hr)) hr = controller_->get_CoreWebView2(view_.Out());
    if (SUCCEEDED(hr) && !view_) hr = E_POINTER;
    if (FAILED(hr)) return base::Error::New("cannot create the WebView2 control: " + HresultText(hr));
    // Size changes before the control existed were ignored, so the control is fitted to the client
    // area here.
    ResizeControl();
    return {};
  }

  // No developer tools, browser keys (reload, find, print) or default
  // context menu: the window shows the program's page and nothing else.
  void ConfigureView() {
    // Skipped when the controller does not offer this interface; the control then keeps its own
    // default background.
    if (auto controller2 = controller_.As<wv2::Controller2>(wv2::kController2Id)) {
      controller2->put_DefaultBackgroundColor(wv2::Colour{255, GetRValue(colour_), GetGValue(colour_), GetBValue(colour_)});
    }
    ComPtr<wv2::Settings> settings;
    // Without settings the window still works, only with the runtime's defaults.
    if (FAILED(view_->get_Settings(settings.Out())) || !settings) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    if (auto settings3 = settings.As<wv2::Settings3>(wv2::kSettings3Id)) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }

  base::Error ListenToPage() {
    // The handlers hold this without a reference, so the controller must be closed, in WM_DESTROY
    // or the destructor, before this object goes.
    auto on_message = Callback<wv2::MessageReceived, wv2::View*, wv2::MessageArgs*>::Make(
        wv2::kMessageReceivedId, [this](wv2::View*, wv2::MessageArgs* args) { return OnMessage(args); });
    auto on_navigation = Callback<wv2::NavigationStarting, wv2::View*, wv2::NavigationArgs*>::Make(
        wv2::kNavigationStartingId, [this](wv2::View*, wv2::NavigationArgs* args) { return OnNavigation(args); });
    auto on_new_window = Callback<wv2::NewWindowRequested, wv2::View*, wv2::NewWindowArgs*>::Make(
        wv2::kNewWindowRequestedId, [this](wv2::View*, wv2::NewWindowArgs* args) { return OnNewWindow(args); });
    wv2::Token token{};
    HRESULT hr = view_->add_WebMessageReceived(on_message.Get(), &token);
    if (SUCCEEDED(hr)) hr = view_->add_NavigationStarting(on_navigation.Get(), &token);
    // The same handler serves frames, so a navigation inside a frame meets the same guard as one
    // of the whole page.
    if (SUCCEEDED(hr)) hr = view_->add_FrameNavigationStarting(on_navigation.Get(), &token);
    if (SUCCEEDED(hr)) hr = view_->add_NewWindowRequested(on_new_window.Get(), &token);
    if (FAILED(hr)) return base::Error::New("cannot listen to the WebView2 control: " + HresultText(hr));
    return {};
  }

  // Only the program's own document speaks to the bridge.
  HRESULT OnMessage(wv2::MessageArgs* args) {
    LPWSTR source = nullptr;
    // Messages from any other document are dropped with S_OK, not an error, so the runtime carries
    // on.
    if (FAILED(args->get_Source(&source)) || !IsOwnDocument(TakeText(source))) return S_OK;
    LPWSTR text = nullptr;
    // With no handler set, or a message that is not a string, the text is freed and nothing is
    // delivered.
    if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text != nullptr && on_message_) {
      on_message_(TakeText(text));
    } else {
      CoTaskMemFree(text);
    }
    return S_OK;
  }

  HRESULT OnNavigation(wv2::NavigationArgs* args) {
    LPWSTR uri = nullptr;
    BOOL by_user = FALSE;
    // When the address cannot be read, the guard decides on an empty URL.
    const std::string url = SUCCEEDED(args->get_Uri(&uri)) ? TakeText(uri) : std::string();
    args->get_IsUserInitiated(&by_user);
    const Navigation decision = guard_.Decide(url, by_user != FALSE);
    // Anything but kAllow stops the navigation in the window; kOpenInBrowser also hands the URL to
    // the callback from the settings, when one was given.
    if (decision != Navigation::kAllow) args->put_Cancel(TRUE);
    if (decision == Navigation::kOpenInBrowser && open_in_browser_) open_in_browser_(url);
    return S_OK;
  }

  HRESULT OnNewWindow(wv2::NewWindowArgs* args) {
    LPWSTR uri = nullptr;
    BOOL by_user = FALSE;
    const std::string url = SUCCEEDED(args->get_Uri(&uri)) ? TakeText(uri) : std::string();
    args->get_IsUserInitiated(&by_user);
    args->put_Handled(TRUE);  // no popup window, ever
    // New windows are decided without the guard's own state, only from the URL and whether the
    // user started it.
    if (NavigationGuard::DecideNewWindow(url, by_user != FALSE) == Navigation::kOpenInBrowser && open_in_browser_) {
      open_in_browser_(url);
    }
    return S_OK;
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE brings the pointer passed to CreateWindowExW; storing it here lets every later
    // message find the object. Messages before it find null and get default handling.
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_SIZE:
        self->ResizeControl();
        return 0;
      case kRunScripts:
        self->RunQueuedScripts();
        return 0;
      // The control is closed while its parent window still exists; clearing hwnd_ stops Eval and
      // Terminate from posting to a dead window, and the quit message ends Run.
      case WM_DESTROY:
        if (self->controller_) self->controller_->Close();
        self->controller_.Reset();
        self->view_.Reset();
        self->hwnd_ = nullptr;
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  void ResizeControl() {
    HWND hwnd = hwnd_.load();
    // Does nothing before the control exists or after the window is gone.
    if (!controller_ || hwnd == nullptr) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    controller_->put_Bounds(client);
  }

  void RunQueuedScripts() {
    std::deque<std::string> scripts;
    {
      std::lock_guard lock(scripts_mu_);
      // The queue is swapped out under the lock and the scripts run outside it, so Eval on other
      // threads never waits for a script; without a view the taken scripts are dropped.
      scripts.swap(scripts_);
    }
    if (!view_) return;
    for (const std::string& s : scripts) view_->ExecuteScript(platform::Widen(s).c_str(), nullptr);
  }

  // Declared first so that COM outlives every COM object below.
  platform::ComApartment com_{platform::ComApartment::Kind::kSingleThreaded};
  ScopedBrush brush_;
  COLORREF colour_ = 0;
  std::atomic<HWND> hwnd_{nullptr};  // read by Eval and Terminate from other threads
  ComPtr<wv2::Environment> environment_;
  ComPtr<wv2::Controller> controller_;
  ComPtr<wv2::View> view_;
  NavigationGuard guard_;
  std::function<void(const std::string&)> open_in_browser_;
  MessageHandler on_message_;
  std::mutex scripts_mu_;
  std::deque<std::string> scripts_;
};

}  // namespace

void OpenInBrowser(const std::string& url) {
  // The shell's "open" verb hands the URL to the user's default handler; its result is not
  // checked.
  ShellExecuteW(nullptr, L"open", platform::Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::pair<std::unique_ptr<WebWindow>, base::Error> CreateWebWindow(const Settings& settings) {
  auto w = std::make_unique<WebView2Window>();
  // On failure the half-built window is destroyed as w goes out of scope, so no partial window is
  // returned.
  if (base::Error err = w->Create(settings); err) return {nullptr, err};
  return {std::unique_ptr<WebWindow>(std::move(w)), base::Error()};
}

}  // namespace window
