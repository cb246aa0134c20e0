#include "common/platform/service_start.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

#include "common/platform/scoped_handle_windows.h"

namespace platform {
namespace {

// Finds the entry of one process in a Toolhelp snapshot.
bool FindProcess(HANDLE snapshot, DWORD pid, PROCESSENTRY32W* out) {
  out->dwSize = sizeof *out;
  for (BOOL ok = Process32FirstW(snapshot, out); ok; ok = Process32NextW(snapshot, out)) {
    if (out->th32ProcessID == pid) return true;
  }
  return false;
}

}  // namespace

bool StartedByServiceManager() {
  // The service control manager (services.exe) is the parent of every
  // service process it starts. Asking StartServiceCtrlDispatcherW instead
  // would block for seconds in an interactive start.
  ScopedFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W self{};
  PROCESSENTRY32W parent{};
  const bool found = FindProcess(snapshot.get(), GetCurrentProcessId(), &self) &&
                     FindProcess(snapshot.get(), self.th32ParentProcessID, &parent);
  return found && _wcsicmp(parent.szExeFile, L"services.exe") == 0;
}

}  // namespace platform
