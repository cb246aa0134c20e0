// The Windows window without the WebView2 SDK: the program is built and does
// everything but show its window, and says why when a window is needed.
#include "quillmarticket/window/window.h"

namespace window {

std::pair<std::unique_ptr<WebWindow>, base::Error> CreateWebWindow(const Settings&) {
  return {nullptr, base::Error::New("this quillmarticket.exe was built without the WebView2 SDK and cannot show its "
                                    "window; build it with -DWEBVIEW2_SDK_DIR=<unpacked Microsoft.Web.WebView2 "
                                    "package> (see README)")};
}

}  // namespace window
