// The service operations over the Windows service control manager.
#include <windows.h>
// <windows.h> maps StartService onto StartServiceW; our own StartService keeps
// its name (the Win32 call is spelled StartServiceW where it is meant).
#undef StartService

#include "common/base/text.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "updatemanager/winservice/service_control.h"
#include "updatemanager/winservice/state_wait.h"

namespace winservice {
namespace {

using platform::ScopedServiceHandle;

// Must be called right after the failing Win32 call, before anything else can overwrite the
// thread's last error code.
base::Error LastError() { return base::Error::New(platform::ErrorText(GetLastError())); }

// The manager and one service, both opened with full access and closed
// together when the operation ends.
struct OpenedService {
  ScopedServiceHandle manager;
  ScopedServiceHandle service;
};

// Opens the manager, then the named service. Handles already opened stay in opened and close when
// it goes out of scope. A manager failure gives the bare Win32 text; a service failure gets the
// same "Unable to access Service" prefix the systemd side uses for an unknown unit.
base::Error OpenByName(const std::string& name, OpenedService& opened) {
  opened.manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!opened.manager) return LastError();
  opened.service.reset(OpenServiceW(opened.manager.get(), platform::Widen(name).c_str(), SERVICE_ALL_ACCESS));
  if (!opened.service) return base::Error::Wrap("Unable to access Service : ", LastError());
  return {};
}

std::pair<ServiceStatus, base::Error> Query(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS s{};
  DWORD needed = 0;
  // SC_STATUS_PROCESS_INFO fills a SERVICE_STATUS_PROCESS, which adds the process id to the plain
  // status. sizeof s is the whole buffer, so needed is not read.
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &needed)) {
    return {{}, LastError()};
  }
  ServiceStatus status;
  status.CurrentState = s.dwCurrentState;
  status.ControlsAccepted = s.dwControlsAccepted;
  status.CheckPoint = s.dwCheckPoint;
  status.WaitHint = s.dwWaitHint;
  status.ProcessId = s.dwProcessId;
  status.Win32ExitCode = s.dwWin32ExitCode;
  status.ServiceSpecificExitCode = s.dwServiceSpecificExitCode;
  return {status, {}};
}

base::Error startService(SC_HANDLE service, const std::vector<std::string>& startArgs) {
  // The wide strings live in their own vector so the pointers collected in argv stay valid until
  // StartServiceW returns.
  std::vector<std::wstring> wide;
  for (const auto& a : startArgs) wide.push_back(platform::Widen(a));
  std::vector<LPCWSTR> argv;
  for (const auto& w : wide) argv.push_back(w.c_str());
  // With no arguments, a null array is passed with a count of zero.
  if (!StartServiceW(service, static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data())) {
    return base::Error::Wrap("Unable to Start the service ", LastError());
  }
  return {};
}

base::Error handleControl(SC_HANDLE service, std::uint32_t command, std::uint32_t chgState, base::Clock& clock) {
  SERVICE_STATUS answer{};
  if (!ControlService(service, command, &answer)) {
    return base::Error::Wrap(text::Sprintf("Unable to send control=%d: ", command), LastError());
  }
  // The state that ControlService returns is where the wait starts. Later states come from Query
  // on the same handle, which stays open until handleServState returns.
  return AwaitState(answer.dwCurrentState, chgState, [service] { return Query(service); }, clock);
}

}  // namespace

base::Error StartService(const std::string& serviceName, const std::vector<std::string>& startArgs) {
  OpenedService opened;
  if (auto err = OpenByName(serviceName, opened)) return err;
  return startService(opened.service.get(), startArgs);
}

std::pair<ServiceStatus, base::Error> GetServiceStatus(const std::string& serviceName) {
  OpenedService opened;
  if (auto err = OpenByName(serviceName, opened)) return {{}, err};
  return Query(opened.service.get());
}

base::Error handleServState(const std::string& serName, std::uint32_t command, std::uint32_t chgState,
                            base::Clock& clock) {
  OpenedService opened;
  if (auto err = OpenByName(serName, opened)) return err;
  return handleControl(opened.service.get(), command, chgState, clock);
}

}  // namespace winservice
