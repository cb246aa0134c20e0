#include "common/platform/service_start.h"

#include <cstdlib>
#include <unistd.h>

namespace platform {

bool StartedByServiceManager() {
  // systemd starts a unit's process as a child of PID 1 and gives it an
  // invocation id; a child of that process inherits the id but not the parent.
  const char* invocation = std::getenv("INVOCATION_ID");
  return invocation != nullptr && *invocation != '\0' && getppid() == 1;
}

}  // namespace platform
