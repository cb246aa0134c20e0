/*
 * On Windows, settings are SDDL strings converted to a security descriptor. Its DACL is written to
 * the folder as protected, so the parent's entries do not mix in. HasPrivateAccess reads the DACL
 * back as SDDL and compares it with one exact string.
 */
#include "common/testing/folder_access.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace testing_support {

namespace {

// Frees what the security functions allocate with LocalAlloc.
struct LocalMemory {
  // Holds one LocalAlloc block and frees it with LocalFree on scope exit.
  HLOCAL p = nullptr;
  ~LocalMemory() { LocalFree(p); }
};

std::string Code(const char* what, DWORD code) { return std::string(what) + ": error " + std::to_string(code); }

}  // namespace

// D:P marks the access list protected. Entries use SY for the system account, BA for
// administrators, BU for users and WD for everyone. Read and execute for users leaves them unable
// to write. The 0x2 right alone still lets everyone add files. OICIIO entries apply only to what
// is created inside, not to the folder itself.
std::vector<FolderAccess> FolderAccessCases() {
  return {
      {"D:P(A;;FA;;;SY)(A;;FA;;;BA)", false},
      {"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)", false},
      {"D:P(A;;FA;;;SY)(A;;FA;;;WD)", true},
      {"D:P(A;;FA;;;SY)(A;;0x2;;;WD)", true},      // add file, for everyone
      {"D:P(A;;FA;;;SY)(A;OICIIO;FA;;;BU)", false},  // only for what is made inside
  };
}

// Set after the folder is made: Wine does not apply an access list given to CreateDirectoryW.
base::Error SetFolderAccess(const std::filesystem::path& folder, const FolderAccess& access) {
  const std::wstring sddl(access.setting.begin(), access.setting.end());
  LocalMemory sd;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd.p, nullptr)) {
    return base::Error::New(Code("security descriptor", GetLastError()));
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // The result is not checked; the DACL pointer points into sd and lives as long as it.
  GetSecurityDescriptorDacl(sd.p, &present, &dacl, &defaulted);
  // PROTECTED_DACL_SECURITY_INFORMATION blocks inheritable entries from the parent.
  const DWORD code = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, dacl, nullptr);
  if (code != ERROR_SUCCESS) return base::Error::New(Code("set access list", code));
  return {};
}

base::Error MakeWritableByOthers(const std::filesystem::path& folder) {
  // OICI passes both entries down to files and subfolders made inside.
  return SetFolderAccess(folder, {"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)", true});
}

bool HasPrivateAccess(const std::filesystem::path& folder) {
  PACL dacl = nullptr;
  LocalMemory sd;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd.p) != ERROR_SUCCESS) {
    return false;
  }
  LocalMemory text;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.p, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            reinterpret_cast<LPWSTR*>(&text.p), nullptr)) {
    return false;
  }
  // An exact text match: an extra entry, another order or changed inheritance flags all give
  // false.
  return std::wstring(static_cast<const wchar_t*>(text.p)) == L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

// Wine makes every folder with the access inherited from its parent.
bool ShowsAccessGivenAtCreation() { return false; }

bool CanLinkFolders() { return false; }

}  // namespace testing_support
