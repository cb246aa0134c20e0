// The wait that follows a control request, shared by the service manager
// backends.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "updatemanager/winservice/service_control.h"

namespace winservice {

using StatusQuery = std::function<std::pair<ServiceStatus, base::Error>()>;

// Logs the state the control's answer reported, then polls query every
// 500 ms until the service reaches chgState, for at most 60 s.
base::Error AwaitState(std::uint32_t reportedState, std::uint32_t chgState, const StatusQuery& query,
                       base::Clock& clock);

}  // namespace winservice
