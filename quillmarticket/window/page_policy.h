// What the window lets its page do beyond showing itself: the window keeps
// the program's own document, whatever the page (or a notification's markup)
// tries. Both backends ask these questions; only the answers' wiring
// differs.
#pragma once

#include <string_view>

namespace window {

// Whether a link may be handed to the system's browser: http and https
// only, never file:, javascript:, data: or a custom scheme that starts a
// program.
bool OpensInBrowser(std::string_view url);

// Whether an address names the program's own document, which is loaded from
// a string: WebView2 shows it as about:blank after starting it as a data:
// URL, WebKitGTK as about:blank.
bool IsOwnDocument(std::string_view url);

enum class Navigation {
  kAllow,          // the program's own document
  kRefuse,         // anything else stays out of the window
  kOpenInBrowser,  // refused here, and the person's link opens in the browser
};

// Decides navigations of the window and of its frames. The program's own
// load is the only one allowed, once per Load: reloads, form submissions,
// links and scripted navigations are refused. Used on the window's thread.
class NavigationGuard {
 public:
  // Called right before the backend loads the document.
  void ExpectOwnLoad() { own_load_pending_ = true; }
  Navigation Decide(std::string_view url, bool by_user);
  // window.open and links with a target: never a second window.
  static Navigation DecideNewWindow(std::string_view url, bool by_user);

 private:
  bool own_load_pending_ = false;
};

}  // namespace window
