// What a termination notification asks of the updater's run.
#pragma once

#include <functional>

#include "common/platform/signals.h"

namespace tovrin {

enum class SignalMeaning {
  kNone,        // not this process's business: the notification is left to the system
  kStop,        // an operator's stop: the run ends as soon as it safely can
  kSessionEnd,  // the machine goes down or the session ends: a stop, and no confirmation of a new agent
};

// service: the service manager runs this process; it outlives every user's
// log-off, and hears of its own stop and of the shutdown from the manager.
// systemGoingDown is asked only where the notification alone does not tell.
SignalMeaning MeaningOf(platform::Termination termination, bool service, const std::function<bool()>& systemGoingDown);

}  // namespace tovrin
