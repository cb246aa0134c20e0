// Linux only: the systemd side of switching the updater's unit to manual start.
#pragma once

#include <string>

#include "common/base/error.h"

namespace winservice {

// Disables the unit of the named service in /etc/systemd/system, so it
// starts only when something starts it.
base::Error DisableUnit(const std::string& serviceName);

}  // namespace winservice
