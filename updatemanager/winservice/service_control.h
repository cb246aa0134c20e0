// Thin wrappers over the service manager (the Windows service control
// manager; systemd on Linux). Each operation opens and closes its own handles.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/base/clock.h"
#include "common/base/error.h"

namespace winservice {

// Windows numbering of service states, used on every platform.
enum : std::uint32_t {
  kStateStopped = 1,
  kStateStartPending = 2,
  kStateStopPending = 3,
  kStateRunning = 4,
  kStateContinuePending = 5,
  kStatePausePending = 6,
  kStatePaused = 7,
};
inline constexpr std::uint32_t kControlStop = 1;

struct ServiceStatus {
  std::uint32_t CurrentState = 0;
  std::uint32_t ControlsAccepted = 0;
  std::uint32_t CheckPoint = 0;
  std::uint32_t WaitHint = 0;
  std::uint32_t ProcessId = 0;
  std::uint32_t Win32ExitCode = 0;
  std::uint32_t ServiceSpecificExitCode = 0;
};

// Asks the manager to start the service; does not wait for it to run.
base::Error StartService(const std::string& serviceName, const std::vector<std::string>& startArgs);
std::pair<ServiceStatus, base::Error> GetServiceStatus(const std::string& serviceName);
// Sends the control and polls (500 ms, through clock) until the service
// reaches chgState, for at most 60 s.
base::Error handleServState(const std::string& serName, std::uint32_t command, std::uint32_t chgState,
                            base::Clock& clock);
inline base::Error StopService(const std::string& serName, base::Clock& clock) {
  return handleServState(serName, kControlStop, kStateStopped, clock);
}

}  // namespace winservice
