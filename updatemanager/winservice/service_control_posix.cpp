// The service operations over systemd, through systemctl by its absolute path.
// Unit names follow "--", so none can be read as an option.
#include <cstdint>
#include <string_view>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "common/platform/process.h"
#include "updatemanager/winservice/service_control.h"
#include "updatemanager/winservice/state_wait.h"
#include "updatemanager/winservice/systemd_unit.h"

namespace winservice {
namespace {

// Runs systemctl; the error carries what systemctl said.
base::Error Systemctl(const std::vector<std::string>& args, std::string* output = nullptr) {
  platform::CommandResult r = platform::RunCommand(SystemctlProgram(), args);
  if (output != nullptr) *output = r.output;
  if (!r.err) return {};
  const std::string said = strings::TrimSpace(r.output);
  std::string command = "systemctl";
  for (const auto& a : args) command += " " + a;
  return base::Error::Wrap(command + ": " + (said.empty() ? "" : said + ": "), r.err);
}

// What "opening" a unit means here: asking systemd about it. A unit systemd
// does not know is reported the way a missing Windows service is.
std::pair<ServiceStatus, base::Error> QueryUnit(const std::string& unit) {
  std::string out;
  if (auto err = Systemctl({"show", "-p", "LoadState,ActiveState,SubState,MainPID", "--", unit}, &out)) return {{}, err};
  std::string load, active, sub, mainPid;
  for (const std::string& line : strings::Split(out, "\n")) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key(line.data(), eq);
    const std::string value = strings::TrimSpace(line.substr(eq + 1));
    if (key == "LoadState") load = value;
    else if (key == "ActiveState") active = value;
    else if (key == "SubState") sub = value;
    else if (key == "MainPID") mainPid = value;
  }
  if (load == "not-found") {
    return {{}, base::Error::Wrap("Unable to access Service : ",
                                  base::Error::New(text::Sprintf("unit %s not found", unit)))};
  }
  const auto state = StateFromSystemd(active);
  if (!state) {
    return {{}, base::Error::New(text::Sprintf("unit %s is in an unknown state %q (%s)", unit, active, sub))};
  }
  ServiceStatus status;
  status.CurrentState = *state;
  if (auto [pid, pidErr] = strings::ParseInt64(mainPid); !pidErr && pid > 0 && pid <= UINT32_MAX) {
    status.ProcessId = static_cast<std::uint32_t>(pid);
  }
  return {status, {}};
}

}  // namespace

base::Error StartService(const std::string& serviceName, const std::vector<std::string>& startArgs) {
  const std::string unit = SystemdUnitName(serviceName);
  if (auto [status, err] = QueryUnit(unit); err) return err;
  if (!startArgs.empty()) {
    return base::Error::Wrap("Unable to Start the service ",
                             base::Error::New("systemd passes no start arguments to a service"));
  }
  // --no-block: the start is accepted once queued; the service may still be
  // starting when this returns, as with the Windows service manager.
  if (auto err = Systemctl({"--no-block", "start", "--", unit})) return base::Error::Wrap("Unable to Start the service ", err);
  return {};
}

std::pair<ServiceStatus, base::Error> GetServiceStatus(const std::string& serviceName) {
  return QueryUnit(SystemdUnitName(serviceName));
}

base::Error handleServState(const std::string& serName, std::uint32_t command, std::uint32_t chgState,
                            base::Clock& clock) {
  const std::string unit = SystemdUnitName(serName);
  if (auto [status, err] = QueryUnit(unit); err) return err;
  if (command != kControlStop) {
    return base::Error::Wrap(text::Sprintf("Unable to send control=%d: ", command),
                             base::Error::New("systemd services accept only the stop control"));
  }
  // --no-block: the wait below, with its own deadline, follows the stop.
  if (auto err = Systemctl({"--no-block", "stop", "--", unit})) {
    return base::Error::Wrap(text::Sprintf("Unable to send control=%d: ", command), err);
  }
  auto query = [&unit] { return QueryUnit(unit); };
  auto [now, err] = query();
  if (err) return base::Error::Wrap(text::Sprintf("Unable to send control=%d: ", command), err);
  return AwaitState(now.CurrentState, chgState, query, clock);
}

}  // namespace winservice
