// Switching the installed updater service to manual start.
#pragma once

#include <string>

#include "common/base/error.h"

namespace tovrin {

// The service keeps every setting but starts only when something starts it.
// Writes its progress to the plain logger.
base::Error changeServiceToManual(const std::string& serName);

}  // namespace tovrin
