/*
 * Holds the platform-independent parts of the service wrapper: Restart as a stop followed by a
 * start, the interactive check, and Control, which turns an action word into one Service call and
 * words any failure.
 */
#include "updatemanager/winservice/service.h"

#include "common/base/text.h"
#include "common/platform/service_start.h"

namespace winservice {

// Start runs only once Stop has succeeded; a stop failure is returned unchanged.
base::Error Service::Restart() {
  if (base::Error err = Stop()) return err;
  return Start();
}

// True for a process started from a console or by another program.
bool Interactive() { return !platform::StartedByServiceManager(); }

base::Error Control(Service& service, const std::string& action) {
  base::Error err;
  if (action == "start") {
    err = service.Start();
  } else if (action == "stop") {
    err = service.Stop();
  } else if (action == "restart") {
    err = service.Restart();
  } else if (action == "install") {
    err = service.Install();
  } else if (action == "uninstall") {
    err = service.Uninstall();
  } else {
    // An unknown action is returned without touching the service.
    return base::Error::New(text::Sprintf("Unknown action %s", action));
  }
  if (!err) return {};
  return base::Error::New(text::Sprintf("Failed to %s %v: %v", action, service.config().Name, err));
}

}  // namespace winservice
