#include <windows.h>
#define SECURITY_WIN32
#include <lm.h>
#include <security.h>

#include <string>

#include "common/base/text.h"
#include "common/platform/wide.h"
#include "quillmarticket/account.h"

namespace quillmarticket {
namespace {

// GetUserNameExW in the given format, or nullopt-like empty with the error code.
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

bool OnDomain() {
  LPWSTR name = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  if (NetGetJoinInformation(nullptr, &name, &status) != NERR_Success) return false;
  NetApiBufferFree(name);
  return status == NetSetupDomainName;
}

// The full name recorded for a local account; false when it cannot be read.
bool RecordedFullName(const std::wstring& user, std::wstring* full_name) {
  LPBYTE buffer = nullptr;
  if (NetUserGetInfo(nullptr, user.c_str(), 2, &buffer) != NERR_Success || buffer == nullptr) return false;
  const auto* info = reinterpret_cast<const USER_INFO_2*>(buffer);
  *full_name = info->usri2_full_name ? info->usri2_full_name : L"";
  NetApiBufferFree(buffer);
  return true;
}

}  // namespace

std::pair<Account, base::Error> LookupAccount() {
  auto [login, err] = UserNameEx(NameSamCompatible);
  if (err != ERROR_SUCCESS) {
    return {{}, base::Error::New(text::Sprintf("user: GetUserNameEx: %s", platform::ErrorText(err)))};
  }
  const size_t slash = login.find(L'\\');
  const std::wstring bare = slash == std::wstring::npos ? login : login.substr(slash + 1);

  std::wstring full;
  bool have_full = false;
  if (OnDomain()) {
    auto [display, display_err] = UserNameEx(NameDisplay);
    if (display_err == ERROR_SUCCESS && !display.empty()) {
      full = display;
      have_full = true;
    }
  }
  if (!have_full) have_full = RecordedFullName(bare, &full);
  if (!have_full) full = bare;
  return {Account{platform::Narrow(login), platform::Narrow(full)}, {}};
}

}  // namespace quillmarticket
