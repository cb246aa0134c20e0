/*
 * Waits after a control request until a service reaches the wanted state. It first checks the
 * state the control's answer reported, then polls the status query every 500 ms on the injected
 * clock. It stops when the state matches, when 60 s have passed, or when a query fails.
 */
#include "updatemanager/winservice/state_wait.h"

#include <chrono>

#include "common/base/log.h"
#include "common/base/text.h"

namespace winservice {

base::Error AwaitState(std::uint32_t reportedState, std::uint32_t chgState, const StatusQuery& query,
                       base::Clock& clock) {
  using namespace std::chrono_literals;
  logging::Std().Info("I am in change state", reportedState);
  const auto deadline = clock.Now() + 60s;
  std::uint32_t state = reportedState;
  for (;;) {
    // Checked before the deadline and the sleep, so a state the answer already reported returns
    // without any query.
    if (state == chgState) return {};
    // Checked only between polls: with 500 ms sleeps, a fake clock stops at exactly 60 s, after
    // 120 sleeps.
    if (clock.Now() >= deadline) {
      logging::Std().Info("E! [winservice] Timeout for Service Status update.");
      return base::Error::New(text::Sprintf("timeout waiting for service to go to state=%d", chgState));
    }
    clock.Sleep(500ms);
    auto [status, err] = query();
    if (err) {
      logging::Std().Info("E! [winservice] Could not get service status . Error - ", err);
      return base::Error::Wrap("could not retrieve service status: ", err);
    }
    state = status.CurrentState;
  }
}

}  // namespace winservice
