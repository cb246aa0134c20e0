// The agent's service and processes: start and stop with their retries and
// pauses, and the kill of every agent and tray process.
#include <chrono>

#include "common/base/log.h"
#include "common/base/text.h"
#include "updatemanager/upgrade/upgrade.h"
#include "updatemanager/upgrade/upgrade_platform.h"

namespace upgrade {
namespace {

using namespace std::chrono_literals;

// StartService makes at most this many start attempts; StopService spends it on stop requests and
// whole stop-pending cycles alike.
constexpr int kAttempts = 3;
// With the 3 s pause, one stop-pending cycle waits 15 × 3 s = 45 s, so three cycles wait at most
// 135 s.
constexpr int kStopPendingPolls = 15;
constexpr auto kStartRetryPause = 30s;
constexpr auto kStopPendingPause = 3s;

const char kNameMissing[] = "E! [Upgrade Windows] Error in reading service name [windowsservice_name] from memory";

base::Error StatusError(const std::string& name, base::Error cause) {
  return base::Error::Wrap("Error while fetching service status of " + name + "Error: ", std::move(cause));
}

// Exact, case-sensitive match; the empty name used when a process name could not be read never
// matches.
bool IsAgentOrTray(const std::string& exeName) {
  return exeName == "quillmar.exe" || exeName == "quillmarticket.exe";
}

}  // namespace

// Succeeds as soon as the service is running or a start request returns no error; the status is
// read again before each request.
base::Error UpGrade::StartService() {
  logging::Logger& log = logging::Std();
  log.Info("I! [Upgrade Windows] StartService is called");
  const std::optional<std::string> name = deps_.agentName.Get();
  if (!name) {
    log.Info(kNameMissing);
    return base::Error::New(kNameMissing);
  }
  log.Infof("I! [Upgrade Windows] Service Name [windowsservice_name] is read from memory - %s\n", *name);

  for (int count = 1; count <= kAttempts; ++count) {
    auto [status, err] = deps_.services.GetServiceStatus(*name);
    if (err) return StatusError(*name, err);
    if (status.CurrentState == winservice::kStateRunning) {
      log.Info("I! [upgrade] Service already running - ", *name);
      return {};
    }
    log.Info("I! [upgrade] StartService is called for - ", *name, ", count - ", count);
    if (!deps_.services.StartService(*name)) {
      log.Info("I! [upgrade] Successfully Started service - ", *name);
      return {};
    }
    log.Info("E! [upgrade] StartService failed - ", *name);
    // The pause also follows the third failure, so three failed starts take about 90 s before the
    // error returns.
    deps_.clock.Sleep(kStartRetryPause);
  }
  log.Info("I! [upgrade] StartService is completed");
  return base::Error::New(text::Sprintf("service %s did not start in %d attempts", *name, kAttempts));
}

base::Error UpGrade::StopService() {
  logging::Logger& log = logging::Std();
  log.Info("I! [Upgrade Windows] StopService is called");
  const std::optional<std::string> name = deps_.agentName.Get();
  if (!name) {
    log.Info(kNameMissing);
    return base::Error::New("E! [Upgrade Windows] Error in reading service name [windowsservice_namer] from memory");
  }
  log.Infof("I! [Upgrade Windows] Service Name [windowsservice_name] from memory is %s\n", *name);

  // Attempts count stop requests and whole stop-pending cycles alike; the
  // polls of a cycle are not reset by a request.
  int attempts = 0;
  int polls = 0;
  // A stop request that returns no error ends the call at once, without waiting for the service to
  // reach the stopped state.
  while (attempts < kAttempts) {
    auto [status, err] = deps_.services.GetServiceStatus(*name);
    if (err) return StatusError(*name, err);
    if (status.CurrentState == winservice::kStateStopPending) {
      // Fires only on the last poll of the last cycle: attempts 2 and polls 14. After that pause,
      // polls reaches 15, attempts reaches 3 and the error below is returned anyway.
      if (attempts == kAttempts - 1 && polls == kStopPendingPolls - 1) {
        log.Info("I! [upgrade] Window Service is Stop pending state for long time hence killing the process");
        // Its result is logged as the failed count and does not change the outcome.
        const int failed = terminateSystemTrayAndProcess();
        log.Info("I! [upgrade] Exe Termination is called successfully with failed termination count", failed);
      }
      deps_.clock.Sleep(kStopPendingPause);
      // A full cycle of 15 pending polls uses up one attempt; polls restart from zero for the next
      // cycle.
      if (++polls == kStopPendingPolls) {
        ++attempts;
        log.Info("I! [upgrade] Window Service is Stop pending state for long time and count ", attempts);
        polls = 0;
      }
      if (attempts == kAttempts) {
        log.Info("E! [upgrade] Window Service is Stop pending state for long time");
        return base::Error::New("Window Service is Stop pending state for long time");
      }
      continue;
    }
    if (status.CurrentState == winservice::kStateStopped) {
      log.Info("I! [upgrade] Service already stopped - ", *name);
      return {};
    }
    // Counted before the request, so a request followed by pending states leaves fewer cycles:
    // after one request, at most two cycles of waiting remain.
    ++attempts;
    log.Info("I! [upgrade] StopService is called for - ", *name, ", count - ", attempts);
    if (!deps_.services.StopService(*name)) {
      log.Info("I! [upgrade] Successfully Stopping service - ", *name);
      return {};
    }
    log.Info("E! [upgrade] StopService failed - ", *name);
  }
  log.Info("I! [upgrade] StopService is completed");
  return {};
}

// Returns -1 when the process list cannot be read, otherwise the number of matching processes
// whose termination failed; unnamed entries are logged and skipped.
int UpGrade::killProcess() {
  logging::Logger& log = logging::Std();
  auto [processes, err] = deps_.processes.List();
  if (err) {
    log.Info("E! [upgrade] error while fetching process", err);
    return -1;
  }
  int found = 0;
  int killed = 0;
  int failed = 0;
  for (const platform::ProcessInfo& p : processes) {
    if (p.nameErr) log.Info("E! [upgrade] error while fetching the name for killing the process", p.nameErr);
    const std::string name = p.nameErr ? std::string() : p.exeName;
    if (!IsAgentOrTray(name)) continue;
    ++found;
    log.Info("I! [upgrade] Terminating the process with pid and Name ", p.pid, name);
    // Each match is terminated on its own; a failure does not stop the loop over the rest.
    auto [ok, kill_err, output] = TerminateProcess(p.pid);
    if (ok) {
      ++killed;
    } else {
      log.Info("E! [upgrade] error while Terminating  the process for", name, " and error is", kill_err);
      ++failed;
    }
  }
  log.Info("I! [upgrade] total quillmar exe currently running are ", found, " sucessfully killed count ", killed,
           " and failed count", failed);
  return failed;
}

std::tuple<bool, base::Error, std::string> UpGrade::TerminateProcess(std::uint32_t pid) {
  // The program and its arguments come from the platform choice, built from the pid alone.
  auto [program, args] = platform_choice::KillCommand(pid);
  platform::CommandResult result = deps_.processes.Run(program, args);
  // The exit status decides: the kill command's wording differs between
  // systems and versions.
  if (result.exitCode == 0 && !result.err) return {true, base::Error(), result.output};
  // An error from running the command takes precedence; otherwise a non-zero exit such as 128
  // becomes "exit status 128". On failure the output is dropped and an empty string returned.
  base::Error err = result.err ? result.err : base::Error::New(text::Sprintf("exit status %d", result.exitCode));
  logging::Std().Info("E! [KillProcess] terminateProcess :error ", err);
  return {false, err, ""};
}

}  // namespace upgrade
