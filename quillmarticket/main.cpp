/*
 * Builds the shipped program from the real console, account lookup, registry domain values,
 * window, page bundle and system clock, and hands it to quillmarticket::Main with the process's
 * arguments. A termination signal closes whichever window Main reports as running, through a
 * mutex-guarded pointer that window_running sets before the window runs and clears after.
 */
#include <cstdio>
#include <mutex>

#include "common/base/clock.h"
#include "common/platform/args.h"
#include "common/platform/signals.h"
#include "common/registry/domain.h"
#include "quillmarticket/account.h"
#include "quillmarticket/config/ticket_config.h"
#include "quillmarticket/frontend/page.h"
#include "quillmarticket/notification.h"
#include "quillmarticket/quillmarticket.h"

namespace {

// The window an interrupt or termination signal closes.
class SignalCloser {
 public:
  void Set(window::WebWindow* w) {
    std::lock_guard lock(mu_);
    window_ = w;
  }
  // The lock keeps this from racing Set; with no window open, a signal does nothing.
  void Close() {
    std::lock_guard lock(mu_);
    if (window_ != nullptr) window_->Terminate();
  }

 private:
  std::mutex mu_;
  window::WebWindow* window_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  static SignalCloser closer;  // outlives main: a late signal may still reach it
  platform::WatchTerminationSignals([](platform::Termination) {
    closer.Close();
    return true;
  });

  quillmarticket::Program program;
  program.out = quillmarticket::StdoutPrintln();
  program.complain = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  // Captures a copy of out, so the registry lookup logs through the same console.
  program.common_app_data = [out = program.out] { return quillmarticket::CommonAppDataFolder(out); };
  program.create_window = window::CreateWebWindow;
  program.open_in_browser = window::OpenInBrowser;
  program.window_running = [](window::WebWindow* w) { closer.Set(w); };
  program.style = frontend::Style();
  program.script = frontend::Script();
  program.clock = &base::SystemClock();
  program.accounts = quillmarticket::LookupAccount;
  program.domain_table = registry::domainvalues();
  program.ticket_template = config::TicketTemplate();
  return quillmarticket::Main(platform::CommandLineArgs(argc, argv), program);
}
