// The part of Microsoft's WebView2 binary interface this program talks to.
//
// WebView2 is COM: what binds us to the runtime is each interface's id, the
// order of its methods and their parameter types, which Microsoft publishes.
// Those facts are declared here from that reference; every interface keeps
// all of its slots in order, slots we never call included, since a slot's
// place is what the runtime's vtable answers to. The documented method names
// are kept so that a build against the official SDK header (QM_WEBVIEW2_SDK,
// set by -DWEBVIEW2_SDK_DIR) compiles the same backend unchanged.
//
// The runtime itself is reached at run time through WebView2Loader.dll, whose
// one entry point is declared at the end.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>

#ifdef QM_WEBVIEW2_SDK
#include <WebView2.h>

namespace wv2 {
using Token = ::EventRegistrationToken;
using Colour = ::COREWEBVIEW2_COLOR;
using Environment = ::ICoreWebView2Environment;
using EnvironmentCreated = ::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using ControllerCreated = ::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
using Controller = ::ICoreWebView2Controller;
using Controller2 = ::ICoreWebView2Controller2;
using View = ::ICoreWebView2;
using Settings = ::ICoreWebView2Settings;
using Settings3 = ::ICoreWebView2Settings3;
using MessageArgs = ::ICoreWebView2WebMessageReceivedEventArgs;
using MessageReceived = ::ICoreWebView2WebMessageReceivedEventHandler;
using NavigationArgs = ::ICoreWebView2NavigationStartingEventArgs;
using NavigationStarting = ::ICoreWebView2NavigationStartingEventHandler;
using NewWindowArgs = ::ICoreWebView2NewWindowRequestedEventArgs;
using NewWindowRequested = ::ICoreWebView2NewWindowRequestedEventHandler;
}  // namespace wv2

#else

namespace wv2 {

// An event subscription, as the add_ methods hand it out.
struct Token {
  std::int64_t value;
};

// Alpha first, then red, green, blue.
struct Colour {
  BYTE A, R, G, B;
};

struct Environment;
struct Controller;
struct View;
struct MessageArgs;
struct NavigationArgs;
struct NewWindowArgs;

#define QM_WV2_METHOD(name, ...) virtual HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) = 0

// Called once the environment is ready, or with the reason it is not.
struct EnvironmentCreated : IUnknown {
  QM_WV2_METHOD(Invoke, HRESULT result, Environment* environment);
};

// Called once the control exists in its parent window, or with the reason.
struct ControllerCreated : IUnknown {
  QM_WV2_METHOD(Invoke, HRESULT result, Controller* controller);
};

struct MessageReceived : IUnknown {
  QM_WV2_METHOD(Invoke, View* sender, MessageArgs* args);
};

struct NavigationStarting : IUnknown {
  QM_WV2_METHOD(Invoke, View* sender, NavigationArgs* args);
};

struct NewWindowRequested : IUnknown {
  QM_WV2_METHOD(Invoke, View* sender, NewWindowArgs* args);
};

// One browser process group with its user-data folder.
struct Environment : IUnknown {
  QM_WV2_METHOD(CreateCoreWebView2Controller, HWND parent, ControllerCreated* done);
  QM_WV2_METHOD(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR, IUnknown**);
  QM_WV2_METHOD(get_BrowserVersionString, LPWSTR* version);
  QM_WV2_METHOD(add_NewBrowserVersionAvailable, IUnknown*, Token*);
  QM_WV2_METHOD(remove_NewBrowserVersionAvailable, Token);
};

// The control's place in its parent window.
struct Controller : IUnknown {
  QM_WV2_METHOD(get_IsVisible, BOOL*);
  QM_WV2_METHOD(put_IsVisible, BOOL);
  QM_WV2_METHOD(get_Bounds, RECT*);
  QM_WV2_METHOD(put_Bounds, RECT bounds);
  QM_WV2_METHOD(get_ZoomFactor, double*);
  QM_WV2_METHOD(put_ZoomFactor, double);
  QM_WV2_METHOD(add_ZoomFactorChanged, IUnknown*, Token*);
  QM_WV2_METHOD(remove_ZoomFactorChanged, Token);
  QM_WV2_METHOD(SetBoundsAndZoomFactor, RECT, double);
  QM_WV2_METHOD(MoveFocus, int);
  QM_WV2_METHOD(add_MoveFocusRequested, IUnknown*, Token*);
  QM_WV2_METHOD(remove_MoveFocusRequested, Token);
  QM_WV2_METHOD(add_GotFocus, IUnknown*, Token*);
  QM_WV2_METHOD(remove_GotFocus, Token);
  QM_WV2_METHOD(add_LostFocus, IUnknown*, Token*);
  QM_WV2_METHOD(remove_LostFocus, Token);
  QM_WV2_METHOD(add_AcceleratorKeyPressed, IUnknown*, Token*);
  QM_WV2_METHOD(remove_AcceleratorKeyPressed, Token);
  QM_WV2_METHOD(get_ParentWindow, HWND*);
  QM_WV2_METHOD(put_ParentWindow, HWND);
  QM_WV2_METHOD(NotifyParentWindowPositionChanged);
  QM_WV2_METHOD(Close);
  QM_WV2_METHOD(get_CoreWebView2, View** view);
};

struct Controller2 : Controller {
  QM_WV2_METHOD(get_DefaultBackgroundColor, Colour*);
  QM_WV2_METHOD(put_DefaultBackgroundColor, Colour colour);
};

// What the page may do by itself.
struct Settings : IUnknown {
  QM_WV2_METHOD(get_IsScriptEnabled, BOOL*);
  QM_WV2_METHOD(put_IsScriptEnabled, BOOL);
  QM_WV2_METHOD(get_IsWebMessageEnabled, BOOL*);
  QM_WV2_METHOD(put_IsWebMessageEnabled, BOOL);
  QM_WV2_METHOD(get_AreDefaultScriptDialogsEnabled, BOOL*);
  QM_WV2_METHOD(put_AreDefaultScriptDialogsEnabled, BOOL);
  QM_WV2_METHOD(get_IsStatusBarEnabled, BOOL*);
  QM_WV2_METHOD(put_IsStatusBarEnabled, BOOL on);
  QM_WV2_METHOD(get_AreDevToolsEnabled, BOOL*);
  QM_WV2_METHOD(put_AreDevToolsEnabled, BOOL on);
  QM_WV2_METHOD(get_AreDefaultContextMenusEnabled, BOOL*);
  QM_WV2_METHOD(put_AreDefaultContextMenusEnabled, BOOL on);
  QM_WV2_METHOD(get_AreHostObjectsAllowed, BOOL*);
  QM_WV2_METHOD(put_AreHostObjectsAllowed, BOOL on);
  QM_WV2_METHOD(get_IsZoomControlEnabled, BOOL*);
  QM_WV2_METHOD(put_IsZoomControlEnabled, BOOL on);
  QM_WV2_METHOD(get_IsBuiltInErrorPageEnabled, BOOL*);
  QM_WV2_METHOD(put_IsBuiltInErrorPageEnabled, BOOL on);
};

struct Settings2 : Settings {
  QM_WV2_METHOD(get_UserAgent, LPWSTR*);
  QM_WV2_METHOD(put_UserAgent, LPCWSTR);
};

// Browser keys: reload (F5, Ctrl+R), find, print and the like.
struct Settings3 : Settings2 {
  QM_WV2_METHOD(get_AreBrowserAcceleratorKeysEnabled, BOOL*);
  QM_WV2_METHOD(put_AreBrowserAcceleratorKeysEnabled, BOOL on);
};

// The web view itself.
struct View : IUnknown {
  QM_WV2_METHOD(get_Settings, Settings** settings);
  QM_WV2_METHOD(get_Source, LPWSTR* uri);
  QM_WV2_METHOD(Navigate, LPCWSTR uri);
  QM_WV2_METHOD(NavigateToString, LPCWSTR html);
  QM_WV2_METHOD(add_NavigationStarting, NavigationStarting* handler, Token* token);
  QM_WV2_METHOD(remove_NavigationStarting, Token);
  QM_WV2_METHOD(add_ContentLoading, IUnknown*, Token*);
  QM_WV2_METHOD(remove_ContentLoading, Token);
  QM_WV2_METHOD(add_SourceChanged, IUnknown*, Token*);
  QM_WV2_METHOD(remove_SourceChanged, Token);
  QM_WV2_METHOD(add_HistoryChanged, IUnknown*, Token*);
  QM_WV2_METHOD(remove_HistoryChanged, Token);
  QM_WV2_METHOD(add_NavigationCompleted, IUnknown*, Token*);
  QM_WV2_METHOD(remove_NavigationCompleted, Token);
  QM_WV2_METHOD(add_FrameNavigationStarting, NavigationStarting* handler, Token* token);
  QM_WV2_METHOD(remove_FrameNavigationStarting, Token);
  QM_WV2_METHOD(add_FrameNavigationCompleted, IUnknown*, Token*);
  QM_WV2_METHOD(remove_FrameNavigationCompleted, Token);
  QM_WV2_METHOD(add_ScriptDialogOpening, IUnknown*, Token*);
  QM_WV2_METHOD(remove_ScriptDialogOpening, Token);
  QM_WV2_METHOD(add_PermissionRequested, IUnknown*, Token*);
  QM_WV2_METHOD(remove_PermissionRequested, Token);
  QM_WV2_METHOD(add_ProcessFailed, IUnknown*, Token*);
  QM_WV2_METHOD(remove_ProcessFailed, Token);
  QM_WV2_METHOD(AddScriptToExecuteOnDocumentCreated, LPCWSTR script, IUnknown* done);
  QM_WV2_METHOD(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR);
  QM_WV2_METHOD(ExecuteScript, LPCWSTR script, IUnknown* done);
  QM_WV2_METHOD(CapturePreview, int, IStream*, IUnknown*);
  QM_WV2_METHOD(Reload);
  QM_WV2_METHOD(PostWebMessageAsJson, LPCWSTR);
  QM_WV2_METHOD(PostWebMessageAsString, LPCWSTR);
  QM_WV2_METHOD(add_WebMessageReceived, MessageReceived* handler, Token* token);
  QM_WV2_METHOD(remove_WebMessageReceived, Token);
  QM_WV2_METHOD(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*);
  QM_WV2_METHOD(get_BrowserProcessId, UINT32*);
  QM_WV2_METHOD(get_CanGoBack, BOOL*);
  QM_WV2_METHOD(get_CanGoForward, BOOL*);
  QM_WV2_METHOD(GoBack);
  QM_WV2_METHOD(GoForward);
  QM_WV2_METHOD(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**);
  QM_WV2_METHOD(Stop);
  QM_WV2_METHOD(add_NewWindowRequested, NewWindowRequested* handler, Token* token);
  QM_WV2_METHOD(remove_NewWindowRequested, Token);
  QM_WV2_METHOD(add_DocumentTitleChanged, IUnknown*, Token*);
  QM_WV2_METHOD(remove_DocumentTitleChanged, Token);
  QM_WV2_METHOD(get_DocumentTitle, LPWSTR*);
  QM_WV2_METHOD(AddHostObjectToScript, LPCWSTR, VARIANT*);
  QM_WV2_METHOD(RemoveHostObjectFromScript, LPCWSTR);
  QM_WV2_METHOD(OpenDevToolsWindow);
  QM_WV2_METHOD(add_ContainsFullScreenElementChanged, IUnknown*, Token*);
  QM_WV2_METHOD(remove_ContainsFullScreenElementChanged, Token);
  QM_WV2_METHOD(get_ContainsFullScreenElement, BOOL*);
  QM_WV2_METHOD(add_WebResourceRequested, IUnknown*, Token*);
  QM_WV2_METHOD(remove_WebResourceRequested, Token);
  QM_WV2_METHOD(AddWebResourceRequestedFilter, LPCWSTR, int);
  QM_WV2_METHOD(RemoveWebResourceRequestedFilter, LPCWSTR, int);
  QM_WV2_METHOD(add_WindowCloseRequested, IUnknown*, Token*);
  QM_WV2_METHOD(remove_WindowCloseRequested, Token);
};

// A text the page posted with window.chrome.webview.postMessage.
struct MessageArgs : IUnknown {
  QM_WV2_METHOD(get_Source, LPWSTR* uri);  // the address of the posting document
  QM_WV2_METHOD(get_WebMessageAsJson, LPWSTR* json);
  QM_WV2_METHOD(TryGetWebMessageAsString, LPWSTR* text);  // fails for anything but a string
};

// A document about to replace the current one (or a frame's).
struct NavigationArgs : IUnknown {
  QM_WV2_METHOD(get_Uri, LPWSTR* uri);
  QM_WV2_METHOD(get_IsUserInitiated, BOOL* by_user);
  QM_WV2_METHOD(get_IsRedirected, BOOL*);
  QM_WV2_METHOD(get_RequestHeaders, IUnknown**);
  QM_WV2_METHOD(get_Cancel, BOOL*);
  QM_WV2_METHOD(put_Cancel, BOOL cancel);
  QM_WV2_METHOD(get_NavigationId, UINT64*);
};

// window.open or a link with a target: unhandled, the runtime opens a popup.
struct NewWindowArgs : IUnknown {
  QM_WV2_METHOD(get_Uri, LPWSTR* uri);
  QM_WV2_METHOD(put_NewWindow, View*);
  QM_WV2_METHOD(get_NewWindow, View**);
  QM_WV2_METHOD(put_Handled, BOOL handled);
  QM_WV2_METHOD(get_Handled, BOOL*);
  QM_WV2_METHOD(get_IsUserInitiated, BOOL* by_user);
  QM_WV2_METHOD(GetDeferral, IUnknown**);
  QM_WV2_METHOD(get_WindowFeatures, IUnknown**);
};

#undef QM_WV2_METHOD

}  // namespace wv2

#endif  // QM_WEBVIEW2_SDK

namespace wv2 {

// Interface ids, as published.
inline constexpr GUID kEnvironmentCreatedId{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kControllerCreatedId{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kEnvironmentId{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID kControllerId{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID kController2Id{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID kViewId{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID kSettingsId{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID kSettings2Id{0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
inline constexpr GUID kSettings3Id{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
inline constexpr GUID kMessageArgsId{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr GUID kMessageReceivedId{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kNavigationArgsId{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr GUID kNavigationStartingId{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kNewWindowArgsId{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr GUID kNewWindowRequestedId{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// WebView2Loader.dll's entry point, taken by name at run time: starts (or
// joins) the browser for a user-data folder and reports on `done`, on the
// calling thread's message loop.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                                                    IUnknown* options, EnvironmentCreated* done);
inline constexpr char kCreateEnvironmentName[] = "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";

}  // namespace wv2
