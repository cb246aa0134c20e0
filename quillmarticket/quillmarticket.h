// The window program: its command line, its two modes and the window with
// the page's bridge. Everything it talks to is handed in, so the modes run in
// tests with a stand-in window and the shipped program composes the real ones
// in main.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "quillmarticket/console.h"
#include "quillmarticket/ticket.h"
#include "quillmarticket/window/bridge.h"
#include "quillmarticket/window/window.h"

namespace quillmarticket {

struct Program {
  Println out;                                       // log lines (standard output)
  std::function<void(std::string_view)> complain;    // option errors and the option list (standard error)
  std::function<std::string()> common_app_data;      // the machine's common application-data folder
  std::function<std::pair<std::unique_ptr<window::WebWindow>, base::Error>(const window::Settings&)> create_window;
  // Where the links a person follows in the page open (the system browser).
  std::function<void(const std::string& url)> open_in_browser;
  // Told the open window before it runs and nullptr after, so that a signal
  // can close it.
  std::function<void(window::WebWindow*)> window_running;
  std::string_view style;
  std::string_view script;
  base::Clock* clock = nullptr;
  TicketService::AccountLookup accounts;
  std::string domain_table;
  std::string ticket_template;
  // Binds more names before the page loads; only test programs set it.
  std::function<void(window::Bridge&)> extra_bindings;
};

// Window settings of a mode; links go to the browser through open_in_browser.
window::Settings WindowSettings(bool ticket_mode, const Program& program);

// Runs the program for its arguments (the first is the program's own path)
// and returns the exit status: 0 after the window closed, 1 when the
// notification message cannot be read or no window can be created, 2 for an
// option error (0 for help).
int Main(const std::vector<std::string>& args, const Program& program);

}  // namespace quillmarticket
