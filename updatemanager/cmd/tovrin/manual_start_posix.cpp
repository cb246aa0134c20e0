#include "updatemanager/cmd/tovrin/manual_start.h"

#include "common/base/plainlog.h"
#include "updatemanager/winservice/systemd_unit.h"

namespace tovrin {

// systemd has no start type: a unit that is not enabled starts only when
// something starts it.
base::Error changeServiceToManual(const std::string& serName) {
  plainlog::Printf("I! service name is coming as %s in changeServiceToManual", serName);
  if (base::Error err = winservice::DisableUnit(serName)) {
    plainlog::Output("E! [tovrin] Error while changing to manual");
    return err;
  }
  plainlog::Output("I! [tovrin] Successfully executed changeServiceToManual");
  return {};
}

}  // namespace tovrin
