/*
 * Environment access through the wide Win32 calls, with names and values converted between UTF-8
 * and UTF-16.
 */
#include "common/platform/env.h"

#include <windows.h>

#include "common/platform/wide.h"

namespace platform {

std::optional<std::string> LookupEnv(const std::string& name) {
  const std::wstring wname = Widen(name);
  // Clearing the error first lets a zero count be told apart: only ERROR_ENVVAR_NOT_FOUND means
  // undefined, and any other zero is taken as a defined, empty value.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first count includes the terminator and the second does not, so "abc" gives 4 and then 3,
  // and the resize drops the trailing L'\0'.
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

}  // namespace platform

namespace platform {

void SetEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

}  // namespace platform
