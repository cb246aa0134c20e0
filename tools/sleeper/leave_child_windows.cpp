/*
 * Windows form of StartWaitingCopy: it starts the running executable again, with no window and
 * this process's standard handles.
 */
#include <windows.h>

#include <string>

#include "tools/sleeper/leave_child.h"

long StartWaitingCopy(long seconds) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return -1;
  // The path is quoted because it may contain spaces.
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + std::to_wstring(seconds);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // Handle inheritance (TRUE) is needed for the standard handles to reach the copy.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  // The copy runs on after its handles are closed; only its pid is returned.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
}
