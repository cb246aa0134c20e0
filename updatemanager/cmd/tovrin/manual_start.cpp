/*
 * Switches a service to manual start through winservice::ChangeBootStart. The stage that failed
 * decides what is logged and which error is returned.
 */
#include "updatemanager/cmd/tovrin/manual_start.h"

#include "common/base/plainlog.h"
#include "common/base/text.h"
#include "updatemanager/winservice/service.h"

namespace tovrin {

base::Error changeServiceToManual(const std::string& serName) {
  plainlog::Printf("I! service name is coming as %s in changeServiceToManual", serName);
  // The false argument asks for a start type other than automatic; the call reports the failing
  // stage alongside the error.
  auto [failure, err] = winservice::ChangeBootStart(serName, false);
  switch (failure) {
    case winservice::BootStartFailure::kNone:
      plainlog::Output("I! [tovrin] Successfully executed changeServiceToManual");
      return {};
    // If the service manager could not be opened, its error is returned without a log line.
    case winservice::BootStartFailure::kManager:
      return err;
    case winservice::BootStartFailure::kService:
      plainlog::Printf("E! [tovrin] service %serv is not installed", serName);
      return base::Error::New(text::Sprintf("[tovrin] service %serv is not installed", serName));
    // A failed change falls through to the shared error line below.
    case winservice::BootStartFailure::kChange:
      break;
  }
  plainlog::Output("E! [tovrin] Error while changing to manual");
  return err;
}

}  // namespace tovrin
