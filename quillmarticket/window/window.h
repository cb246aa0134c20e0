// One native window whose whole content is a web page, with a text channel
// from the page to the program and script evaluation back. One backend per
// platform implements it; the bridge builds the page's calls on top.
//
// This folder holds the window and what sits between it and the page:
//   bridge.h        the page's calls under window.backend, served by a small
//                   pool of workers (call_pool.h)
//   page_policy.h   what the page may do: only the program's own document,
//                   web links to the system browser
//   window_gtk_posix.cpp        GTK 3 + WebKitGTK 4.1
//   window_webview2_windows.cpp WebView2, on our own declarations of its
//                   interfaces (webview2_windows.h), loaded at run time from
//                   WebView2Loader.dll beside the program
// The backends only carry text both ways and enforce the page policy; all
// meaning of a call is in the bridge, tested without any window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"

namespace window {

struct Settings {
  int width = 0;
  int height = 0;
  std::string title;
  std::string background;  // "#rrggbb"
  bool resizable = true;
  // Where a link the person follows goes instead of the window; only http
  // and https links reach it (see page_policy.h).
  std::function<void(const std::string& url)> open_in_browser;
};

class WebWindow {
 public:
  using MessageHandler = std::function<void(std::string message)>;

  virtual ~WebWindow() = default;

  // The script that a page calls to hand a text to the program, as one
  // expression taking the text: "window.webkit.messageHandlers.qm.postMessage".
  virtual std::string PostFunction() const = 0;
  // Runs script at the start of every document, before the document's own
  // scripts. Call before Load.
  virtual void AddInitScript(std::string script) = 0;
  // Receives each text the page posts, on the window's thread.
  virtual void SetMessageHandler(MessageHandler handler) = 0;
  // Shows the document.
  virtual void Load(std::string html) = 0;
  // Runs script in the page. Safe from any thread; ignored once the window
  // has closed.
  virtual void Eval(std::string script) = 0;
  // Runs the window until it is closed or Terminate is called.
  virtual void Run() = 0;
  // Closes the window and ends Run. Safe from any thread and from signal
  // watcher threads.
  virtual void Terminate() = 0;
};

// Opens a web address in the system's browser (ShellExecuteW on Windows,
// the desktop's handler on Linux).
void OpenInBrowser(const std::string& url);

// The platform's backend, or the reason no window can be shown.
std::pair<std::unique_ptr<WebWindow>, base::Error> CreateWebWindow(const Settings& settings);

}  // namespace window
