// The console control events as termination notifications (Windows only).
#pragma once

#include <optional>

#include "common/platform/signals.h"

namespace platform {

// The kind of a console control event (a CTRL_*_EVENT value); none for an
// event that is no termination notification.
std::optional<Termination> ConsoleEventTermination(unsigned long event);

}  // namespace platform
