#include <windows.h>
#define SECURITY_WIN32
#include <dsgetdc.h>
#include <lm.h>
#include <security.h>

#include <string>

#include "common/base/text.h"
#include "common/platform/wide.h"
#include "quillmarticket/account.h"

namespace quillmarticket {
namespace {

// GetUserNameExW in the given format, with the error code when it fails.
std::pair<std::wstring, DWORD> UserNameEx(EXTENDED_NAME_FORMAT format) {
  ULONG size = 0;
  GetUserNameExW(format, nullptr, &size);
  DWORD err = GetLastError();
  if (size == 0) return {std::wstring(), err == ERROR_SUCCESS ? ERROR_NONE_MAPPED : err};
  std::wstring name(size, L'\0');
  if (!GetUserNameExW(format, name.data(), &size)) return {std::wstring(), GetLastError()};
  name.resize(size);
  return {name, ERROR_SUCCESS};
}

std::pair<std::string, base::Error> Login() {
  auto [login, err] = UserNameEx(NameSamCompatible);
  if (err != ERROR_SUCCESS) {
    return {std::string(), base::Error::New(text::Sprintf("user: GetUserNameEx: %s", platform::ErrorText(err)))};
  }
  return {platform::Narrow(login), {}};
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? platform::Narrow(std::wstring_view(name, size)) : std::string();
}

std::optional<std::string> DisplayName() {
  auto [display, err] = UserNameEx(NameDisplay);
  if (err != ERROR_SUCCESS) return std::nullopt;
  return platform::Narrow(display);
}

// A controller of the domain, as "\\name", or empty when none answers.
std::wstring DomainController(const std::wstring& domain) {
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  if (DsGetDcNameW(nullptr, domain.c_str(), nullptr, nullptr, 0, &info) != ERROR_SUCCESS || info == nullptr) {
    return std::wstring();
  }
  std::wstring dc = info->DomainControllerName != nullptr ? info->DomainControllerName : L"";
  NetApiBufferFree(info);
  return dc;
}

std::optional<std::string> RecordedFullName(const std::string& domain, const std::string& user) {
  std::wstring server;
  if (!domain.empty()) {
    server = DomainController(platform::Widen(domain));
    if (server.empty()) return std::nullopt;
  }
  LPBYTE buffer = nullptr;
  if (NetUserGetInfo(server.empty() ? nullptr : server.c_str(), platform::Widen(user).c_str(), 2, &buffer) !=
          NERR_Success ||
      buffer == nullptr) {
    return std::nullopt;
  }
  const auto* info = reinterpret_cast<const USER_INFO_2*>(buffer);
  std::string full = info->usri2_full_name != nullptr ? platform::Narrow(info->usri2_full_name) : std::string();
  NetApiBufferFree(buffer);
  return full;
}

}  // namespace

std::pair<Account, base::Error> LookupAccount() {
  return ResolveAccount(AccountFacts{Login, ComputerName, DisplayName, RecordedFullName});
}

}  // namespace quillmarticket
