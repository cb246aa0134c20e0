// The Windows window: a plain Win32 window hosting a WebView2 control.
// Compiled only when the build is given the WebView2 SDK (WEBVIEW2_SDK_DIR);
// the loader is linked statically, the Edge WebView2 runtime must be
// installed on the machine.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/base/text.h"
#include "common/platform/wide.h"
#include "quillmarticket/window/window.h"

namespace window {
namespace {

using Microsoft::WRL::ComPtr;

constexpr wchar_t kClassName[] = L"QuillmarTicketWindow";
constexpr UINT kRunScripts = WM_APP + 1;

std::string HresultText(HRESULT hr) {
  char digits[16] = {};
  auto end = std::to_chars(digits, digits + sizeof(digits), static_cast<unsigned long>(static_cast<ULONG>(hr)), 16).ptr;
  return "HRESULT 0x" + std::string(digits, end);
}

// A COM callback object over a function. The runtime holds it by reference
// count, so it frees itself when the last reference goes, as COM objects do.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  static ComPtr<Interface> Make(const IID& iid, std::function<HRESULT(Args...)> fn) {
    ComPtr<Interface> p;
    p.Attach(new Callback(iid, std::move(fn)));  // reference count starts at one
    return p;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  Callback(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  ~Callback() = default;

  std::atomic<ULONG> refs_{1};
  IID iid_;
  std::function<HRESULT(Args...)> fn_;
};

// Per user, under the local application-data folder.
std::pair<std::wstring, base::Error> UserDataFolder() {
  PWSTR local = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  if (FAILED(hr)) {
    CoTaskMemFree(local);
    return {std::wstring(), base::Error::New("cannot find the local application-data folder: " + HresultText(hr))};
  }
  std::wstring folder = std::wstring(local) + L"\\Quillmar\\quillmarticket\\WebView2";
  CoTaskMemFree(local);
  return {folder, {}};
}

COLORREF ParseColour(const std::string& hex) {
  unsigned v = 0;
  if (hex.size() == 7 && hex[0] == '#') v = static_cast<unsigned>(std::stoul(hex.substr(1), nullptr, 16));
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

class WebView2Window : public WebWindow {
 public:
  ~WebView2Window() override {
    if (controller_) controller_->Close();
    if (HWND hwnd = hwnd_.load(); hwnd != nullptr) DestroyWindow(hwnd);
    if (brush_ != nullptr) DeleteObject(brush_);
    if (com_initialized_) CoUninitialize();
  }

  base::Error Create(const Settings& s) {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(co)) return base::Error::New("cannot initialise COM: " + HresultText(co));
    com_initialized_ = true;

    LPWSTR version = nullptr;
    const HRESULT probe = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    const bool runtime = SUCCEEDED(probe) && version != nullptr;
    CoTaskMemFree(version);
    if (!runtime) {
      return base::Error::New("the Microsoft Edge WebView2 runtime is not installed on this machine (" +
                              HresultText(probe) + "); install it to show the window");
    }

    auto [folder, folder_err] = UserDataFolder();
    if (folder_err) return folder_err;

    const COLORREF colour = ParseColour(s.background);
    brush_ = CreateSolidBrush(colour);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &WebView2Window::WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = brush_;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when a window was made before

    // WM_NCCREATE stores this object with the window.
    // The page gets the requested size; the frame comes on top of it.
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!s.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    RECT frame{0, 0, s.width, s.height};
    AdjustWindowRect(&frame, style, FALSE);
    HWND hwnd = CreateWindowExW(0, kClassName, platform::Widen(s.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (hwnd == nullptr) return base::Error::New("cannot create the window: " + platform::ErrorText(GetLastError()));
    hwnd_ = hwnd;

    // The environment and the control arrive through callbacks on this
    // thread; pump messages until both are there or one failed. The
    // callbacks share their state by reference count, so one that comes
    // after a failed start finds it still alive.
    struct Pending {
      HRESULT result = S_OK;
      bool done = false;
      ComPtr<ICoreWebView2Controller> controller;
    };
    auto pending = std::make_shared<Pending>();
    auto on_controller = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  ICoreWebView2Controller*>::Make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                                                  [pending](HRESULT hr, ICoreWebView2Controller* controller) {
                                                                    pending->result = hr;
                                                                    if (SUCCEEDED(hr)) pending->controller = controller;
                                                                    pending->done = true;
                                                                    return S_OK;
                                                                  });
    auto on_environment =
        Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>::Make(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [pending, on_controller, hwnd](HRESULT hr, ICoreWebView2Environment* env) {
              if (SUCCEEDED(hr)) hr = env->CreateCoreWebView2Controller(hwnd, on_controller.Get());
              if (FAILED(hr)) {
                pending->result = hr;
                pending->done = true;
              }
              return S_OK;
            });
    HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(nullptr, folder.c_str(), nullptr, on_environment.Get());
    if (FAILED(hr)) return base::Error::New("cannot start WebView2: " + HresultText(hr));
    MSG msg;
    while (!pending->done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!pending->done || FAILED(pending->result) || !pending->controller) {
      return base::Error::New("cannot create the WebView2 control: " + HresultText(pending->result));
    }
    controller_ = pending->controller;

    hr = controller_->get_CoreWebView2(&view_);
    if (FAILED(hr)) return base::Error::New("cannot reach the WebView2 control: " + HresultText(hr));
    ComPtr<ICoreWebView2Controller2> controller2;
    // By interface id rather than __uuidof, which MinGW's compilers cannot
    // take from the SDK's interface declarations.
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                              reinterpret_cast<void**>(controller2.GetAddressOf())))) {
      COREWEBVIEW2_COLOR bg{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)};
      controller2->put_DefaultBackgroundColor(bg);
    }
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(&settings))) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
    }
    auto on_message = Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                               ICoreWebView2WebMessageReceivedEventArgs*>::Make(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          LPWSTR text = nullptr;
          if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text != nullptr && on_message_) {
            on_message_(platform::Narrow(text));
          }
          CoTaskMemFree(text);
          return S_OK;
        });
    EventRegistrationToken token{};
    view_->add_WebMessageReceived(on_message.Get(), &token);
    ResizeControl();
    return {};
  }

  std::string PostFunction() const override {
    return "function (text) { window.chrome.webview.postMessage(text); }";
  }

  void AddInitScript(std::string script) override {
    view_->AddScriptToExecuteOnDocumentCreated(platform::Widen(script).c_str(), nullptr);
  }

  void SetMessageHandler(MessageHandler handler) override { on_message_ = std::move(handler); }

  void Load(std::string html) override { view_->NavigateToString(platform::Widen(html).c_str()); }

  void Eval(std::string script) override {
    {
      std::lock_guard lock(scripts_mu_);
      scripts_.push_back(std::move(script));
    }
    PostMessageW(hwnd_.load(), kRunScripts, 0, 0);  // fails harmlessly once the window is gone
  }

  void Run() override {
    ShowWindow(hwnd_.load(), SW_SHOW);
    UpdateWindow(hwnd_.load());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void Terminate() override { PostMessageW(hwnd_.load(), WM_CLOSE, 0, 0); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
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
    if (!controller_ || hwnd == nullptr) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    controller_->put_Bounds(client);
  }

  void RunQueuedScripts() {
    std::deque<std::string> scripts;
    {
      std::lock_guard lock(scripts_mu_);
      scripts.swap(scripts_);
    }
    if (!view_) return;
    for (const std::string& s : scripts) view_->ExecuteScript(platform::Widen(s).c_str(), nullptr);
  }

  bool com_initialized_ = false;
  std::atomic<HWND> hwnd_{nullptr};  // read by Eval and Terminate from other threads
  HBRUSH brush_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  MessageHandler on_message_;
  std::mutex scripts_mu_;
  std::deque<std::string> scripts_;
};

}  // namespace

std::pair<std::unique_ptr<WebWindow>, base::Error> CreateWebWindow(const Settings& settings) {
  auto w = std::make_unique<WebView2Window>();
  if (base::Error err = w->Create(settings); err) return {nullptr, err};
  return {std::unique_ptr<WebWindow>(std::move(w)), base::Error()};
}

}  // namespace window
