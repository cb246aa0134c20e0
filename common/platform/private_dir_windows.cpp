#include "common/platform/private_dir.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "common/base/paths.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"

namespace platform {
namespace {

base::Error Refused(const std::string& path, const std::string& why) {
  return base::Error::New("untrusted folder " + path + ": " + why);
}

// Rights that let the holder put files into a folder or change who may.
constexpr ACCESS_MASK kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                     FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL;

// Whether sid is the account this process runs as (SYSTEM for the service).
bool OwnAccount(PSID sid) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  ScopedKernelHandle token(raw);
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } buffer{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, &buffer, sizeof buffer, &size)) return false;
  return EqualSid(sid, buffer.user.User.Sid) != FALSE;
}

// SYSTEM, the Administrators, the installer service and this process's own
// account may write anything.
bool TrustedWriter(PSID sid) {
  for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    if (IsWellKnownSid(sid, type)) return true;
  }
  if (OwnAccount(sid)) return true;
  PSID installer = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
    return false;
  }
  ScopedLocalMemory owned(installer);
  return EqualSid(sid, installer) != FALSE;
}

// The first entry of dacl that lets someone else write, described; empty when none does.
std::string UntrustedWriter(PACL dacl) {
  if (dacl == nullptr) return "no access list: everyone can write to it";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return "unreadable access list";
    const auto* header = static_cast<ACE_HEADER*>(raw);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // deny entries only take rights away
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for what is made inside, not the folder
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    if ((ace->Mask & kWriteRights) == 0) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (TrustedWriter(sid)) continue;
    LPWSTR text = nullptr;
    std::string who = "another account";
    if (ConvertSidToStringSidW(sid, &text)) {
      ScopedLocalMemory owned(text);
      who = Narrow(text);
    }
    return who + " can write to it";
  }
  return {};
}

}  // namespace

base::Error MakePrivateDir(const std::string& path) {
  const std::string clean = paths::Clean(path);
  // Full access for SYSTEM and the Administrators, inherited by everything
  // made inside; nothing inherited from the parent.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    return base::Error::New("mkdir " + clean + ": " + std::to_string(GetLastError()));
  }
  ScopedLocalMemory descriptor(sd);
  SECURITY_ATTRIBUTES security{sizeof security, sd, FALSE};
  if (!CreateDirectoryW(Widen(clean).c_str(), &security)) {
    return base::Error::New("mkdir " + clean + ": error " + std::to_string(GetLastError()));
  }
  return CheckTrustedDir(clean);
}

base::Error CheckTrustedDir(const std::string& path) {
  const std::string clean = paths::Clean(path);
  for (size_t pos = 1; pos <= clean.size(); ++pos) {
    if (pos != clean.size() && clean[pos] != '\\') continue;
    const std::string part = clean.substr(0, pos);
    if (part.size() <= 3 && part.find(':') != std::string::npos) continue;  // the drive
    const DWORD attrs = GetFileAttributesW(Widen(part).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Refused(clean, part + ": error " + std::to_string(GetLastError()));
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Refused(clean, part + " is a link or junction");
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return Refused(clean, part + " is not a folder");
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD code = GetNamedSecurityInfoW(Widen(clean).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, &dacl, nullptr, &sd);
  if (code != ERROR_SUCCESS) return Refused(clean, "access list unreadable: error " + std::to_string(code));
  ScopedLocalMemory descriptor(sd);
  if (std::string who = UntrustedWriter(dacl); !who.empty()) return Refused(clean, who);
  return {};
}

}  // namespace platform
