// The updater's own service wrapper: registers the program as a service of
// the system's service manager (the Windows service control manager, or a
// systemd unit on Linux), controls it, and runs it under the manager,
// dispatching the manager's start and stop requests to a Program.
//
// This folder holds what the updater needs of service managers: this wrapper
// for its own service, the control of another service by name
// (service_control.h, used for the agent), the wait for a service state and
// the systemd unit file.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace winservice {

// What the manager's requests are dispatched to.
class Program {
 public:
  virtual ~Program() = default;
  // The manager started the service: begin the work and return at once.
  virtual base::Error Start() = 0;
  // A stop or shutdown request: ask the work to end and return at once.
  virtual base::Error Stop() = 0;
  // Waits up to timeout for the work to have ended; true once it has.
  virtual bool Finished(std::chrono::milliseconds timeout) = 0;
  // True while ending the process would leave the work half-done: after a
  // stop request the manager is then told to keep waiting, past StopTimeout.
  virtual bool Busy() { return false; }
  // The machine shuts down (or the user logs off): by default a stop.
  virtual base::Error Shutdown() { return Stop(); }
};

struct Config {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::vector<std::string> Arguments;  // the installed service starts the executable with these
  std::string Executable;              // empty: the running executable
  // After a stop request the manager is told the service is stopping for at
  // most this long while the work finishes; then it is reported stopped.
  std::chrono::milliseconds StopTimeout{std::chrono::seconds(30)};
  // The longest a busy program (see Program::Busy) may hold a stop; a manager
  // that kills on its own clock (systemd) is given this much.
  std::chrono::milliseconds BusyStopLimit{0};
  // Linux only: where unit files go (empty: /etc/systemd/system) and the
  // program that talks to systemd (empty: the system's, by absolute path).
  std::string UnitDirectory;
  std::string Systemctl;
};

// The status numbers callers rely on.
inline constexpr int kStatusUnknown = 0;
inline constexpr int kStatusRunning = 1;  // also while starting
inline constexpr int kStatusStopped = 2;  // also while stopping, pausing, paused or resuming

class Service {
 public:
  virtual ~Service() = default;

  // Runs under the manager until the service is stopped or the work ends.
  virtual base::Error Run() = 0;
  virtual std::pair<int, base::Error> Status() = 0;
  // Automatic start, local system account, with an event-log source (Windows).
  virtual base::Error Install() = 0;
  virtual base::Error Uninstall() = 0;
  virtual base::Error Start() = 0;
  // Asks the service to stop and waits until it has (bounded).
  virtual base::Error Stop() = 0;
  base::Error Restart();

  const Config& config() const { return config_; }

 protected:
  explicit Service(Config config) : config_(std::move(config)) {}
  Config config_;
};

// Fails when no service manager is available or the name is empty.
std::pair<std::unique_ptr<Service>, base::Error> New(Program& program, Config config);

// False exactly when the service manager started this process.
bool Interactive();

// True while the machine is shutting down (Windows: the shutdown has begun;
// Linux: systemd is stopping the system).
bool SystemGoingDown();

// Whether the named service starts at boot (Windows: automatic or manual start
// type; Linux: the unit enabled or not). Every other setting stays.
base::Error SetBootStart(const std::string& serviceName, bool automatic);

// The step at which a change of the boot start failed, for callers that word
// each failure their own way.
enum class BootStartFailure {
  kNone,
  kManager,  // the service manager could not be reached
  kService,  // no such service (Windows), or it could not be opened
  kChange,   // the change itself was refused
};
std::pair<BootStartFailure, base::Error> ChangeBootStart(const std::string& serviceName, bool automatic);

// Performs "start", "stop", "restart", "install" or "uninstall" (exact case).
// Failures read "Failed to <action> <name>: <cause>"; any other action is
// "Unknown action <action>".
base::Error Control(Service& service, const std::string& action);

}  // namespace winservice
