// Whether the process was started by the system's service manager.
#pragma once

namespace platform {

// True when the service manager started this process (a Windows service
// start, or a systemd unit); false for an interactive start or where no
// service manager is around.
bool StartedByServiceManager();

}  // namespace platform
