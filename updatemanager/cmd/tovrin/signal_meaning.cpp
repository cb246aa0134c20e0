#include "updatemanager/cmd/tovrin/signal_meaning.h"

namespace tovrin {

SignalMeaning MeaningOf(platform::Termination termination, bool service, const std::function<bool()>& systemGoingDown) {
  switch (termination) {
    case platform::Termination::kShutdown:
      return SignalMeaning::kSessionEnd;
    case platform::Termination::kLogoff:
      // Windows tells a service of any user's log-off, not which one.
      return service ? SignalMeaning::kNone : SignalMeaning::kSessionEnd;
    case platform::Termination::kInterrupt:
      break;
  }
  // A plain termination signal (systemd stopping the unit, or every process
  // at the end of a shutdown) says nothing of why it came.
  return systemGoingDown() ? SignalMeaning::kSessionEnd : SignalMeaning::kStop;
}

}  // namespace tovrin
