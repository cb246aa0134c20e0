// Windows: the registry lookup against the real registry of the Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "quillmarticket/notification.h"
#include "quillmarticket/tests/common_app_data.h"
#include "quillmarticket/utils.h"

namespace testing_support {
namespace {

// The key and value, under HKEY_LOCAL_MACHINE, that the program reads for the common
// application-data folder.
constexpr wchar_t kShellFolders[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr wchar_t kCommonAppData[] = L"Common AppData";

// Opens or creates the key with set and query rights. On failure it records a test failure and
// returns a ScopedRegistryKey that holds a null key.
platform::ScopedRegistryKey OpenForWrite(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open HKLM key for writing";
    key = nullptr;
  }
  return platform::ScopedRegistryKey(key);
}

// The byte count includes the terminating wide NUL. For L"C:\\Data\\x" (9 characters) that is 10 ×
// 2 = 20 bytes. ASSERT_EQ here only returns from SetString, not from the calling test.
void SetString(const wchar_t* path, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
  auto key = OpenForWrite(path);
  ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

}  // namespace

// The current value is saved before it is overwritten. The buffer starts zeroed and size leaves
// out its last wchar_t, so the saved string stays NUL-terminated even if the stored data has no
// terminator.
TestCommonAppData::TestCommonAppData(std::string folder) : folder_(std::move(folder)) {
  auto key = OpenForWrite(kShellFolders);
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  had_value_ = RegQueryValueExW(key.get(), kCommonAppData, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
               ERROR_SUCCESS;
  if (had_value_) previous_ = buffer;
  SetString(kShellFolders, kCommonAppData, platform::Widen(folder_));
}

// Puts back the saved value, or deletes the value if none existed, so the prefix ends as the test
// found it.
TestCommonAppData::~TestCommonAppData() {
  if (had_value_) {
    SetString(kShellFolders, kCommonAppData, previous_);
  } else {
    auto key = OpenForWrite(kShellFolders);
    RegDeleteValueW(key.get(), kCommonAppData);
  }
}

// On Windows the lookup goes through the program's own CommonAppDataFolder, which reads the value
// set in the constructor; its log lines go to out.
std::function<std::string()> TestCommonAppData::Lookup(quillmarticket::Println out) const {
  return [out] { return quillmarticket::CommonAppDataFolder(out); };
}

}  // namespace testing_support

namespace {

// Values of a key of the test's own, removed afterwards.
TEST(GetValueFromRegistry, StringTypesOnlyAndEachFailureLogged) {
  // The test uses its own key and creates no subkeys under it, so RegDeleteKeyW at the end can
  // remove it.
  const wchar_t* kKey = L"SOFTWARE\\QuillmarTicketTest";
  testing_support::SetString(kKey, L"plain", L"C:\\Data\\x");
  testing_support::SetString(kKey, L"expand", L"%ProgramData%\\y", REG_EXPAND_SZ);
  testing_support::SetString(kKey, L"empty", L"");
  {
    auto key = testing_support::OpenForWrite(kKey);
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExW(key.get(), L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
              ERROR_SUCCESS);
    // Long enough to need more than a first guess of the size.
    const std::wstring long_value(5000, L'a');
    // 5000 characters plus the NUL is 10002 bytes, well beyond a small first size guess.
    ASSERT_EQ(RegSetValueExW(key.get(), L"long", 0, REG_SZ, reinterpret_cast<const BYTE*>(long_value.c_str()),
                             static_cast<DWORD>((long_value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  struct Case {
    std::string key, value, want, line_start;
  };
  const std::string key = "SOFTWARE\\QuillmarTicketTest";
  const Case cases[] = {
      {key, "plain", "C:\\Data\\x", ""},
      {key, "expand", "%ProgramData%\\y", ""},  // as stored, unexpanded
      {key, "empty", "", ""},
      {key, "long", std::string(5000, 'a'), ""},
      {key, "number", "", "E! Error while GetStringValue unexpected key value type"},
      {key, "absent", "", "E! Error while GetStringValue "},
      {"SOFTWARE\\QuillmarTicketTest\\Absent", "plain", "", "E! Error while opening registry "},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_EQ(quillmarticket::GetValueFromRegistry(c.key, c.value, [&](std::string_view l) { printed += l; }), c.want)
        << c.value;
    // A case ending in a space expects the system's error text after it, so only the prefix and a
    // non-empty rest are checked.
    if (c.line_start.ends_with(' ')) {  // the system's error text follows
      EXPECT_TRUE(printed.starts_with(c.line_start) && printed.size() > c.line_start.size()) << printed;
    } else {
      EXPECT_EQ(printed, c.line_start) << c.value;
    }
  }
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
}

}  // namespace
