// Folders the updater executes from: made private, and refused when someone
// else could change them or a link leads elsewhere.
#include "common/platform/private_dir.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/paths.h"
#include "common/testing/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string Str(const fs::path& p) { return paths::ToUtf8(p); }

TEST(PrivateDir, MadeFreshAndTrusted) {
  testing_support::TempDir dir;
  const std::string made = Str(dir.path() / "9");
  ASSERT_FALSE(platform::MakePrivateDir(made)) << made;
  EXPECT_FALSE(platform::CheckTrustedDir(made));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  // A folder already there, whoever made it, is never taken over.
  EXPECT_TRUE(platform::MakePrivateDir(made));
  EXPECT_TRUE(platform::MakePrivateDir(Str(dir.path() / "missing" / "9"))) << "no parents are made";
}

TEST(PrivateDir, RefusesWhatLeadsElsewhere) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "real" / "patch");
  const std::string file = dir.Write("file", "x");
  EXPECT_FALSE(platform::CheckTrustedDir(Str(dir.path() / "real" / "patch")));
  EXPECT_TRUE(platform::CheckTrustedDir(file));
  EXPECT_TRUE(platform::CheckTrustedDir(Str(dir.path() / "none")));
#ifndef _WIN32
  // Links on the way and at the end (a junction under Windows needs rights Wine does not model).
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "via");
  fs::create_directory_symlink(dir.path() / "real" / "patch", dir.path() / "patch-link");
  const std::vector<fs::path> links = {dir.path() / "via" / "patch", dir.path() / "patch-link"};
  for (const fs::path& link : links) {
    const base::Error err = platform::CheckTrustedDir(Str(link));
    ASSERT_TRUE(err) << link;
    EXPECT_NE(err.Text().find("is a symbolic link"), std::string::npos) << err.Text();
  }
#endif
}

#ifndef _WIN32
TEST(PrivateDir, RefusesFoldersOthersCanWrite) {
  testing_support::TempDir dir;
  const fs::path patch = dir.path() / "patch";
  fs::create_directory(patch);
  const std::vector<std::pair<mode_t, bool>> cases = {
      {0755, true}, {0700, true}, {0775, false}, {0757, false}, {0777, false}, {01777, false},
  };
  for (const auto& [mode, trusted] : cases) {
    ASSERT_EQ(chmod(patch.c_str(), mode), 0);
    const base::Error err = platform::CheckTrustedDir(Str(patch));
    EXPECT_EQ(!err, trusted) << std::oct << mode << " " << err.Text();
    if (err) {
      EXPECT_NE(err.Text().find("other users can write to it"), std::string::npos) << err.Text();
    }
  }
}
#else
TEST(PrivateDir, RefusesFoldersOthersCanWrite) {
  testing_support::TempDir dir;
  const std::vector<std::pair<const wchar_t*, bool>> cases = {
      {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
      {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)", true},
      {L"D:P(A;;FA;;;SY)(A;;FA;;;WD)", false},
      {L"D:P(A;;FA;;;SY)(A;;0x2;;;WD)", false},  // add file, for everyone
      {L"D:P(A;;FA;;;SY)(A;OICIIO;FA;;;BU)", true},  // only for what is made inside
  };
  int n = 0;
  for (const auto& [sddl, trusted] : cases) {
    const std::string folder = Str(dir.path() / ("patch" + std::to_string(n++)));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    // Set after the folder is made: Wine does not apply an access list given to CreateDirectoryW.
    ASSERT_TRUE(CreateDirectoryW(paths::FromUtf8(folder).c_str(), nullptr)) << folder;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    const DWORD code = SetNamedSecurityInfoW(const_cast<wchar_t*>(paths::FromUtf8(folder).c_str()), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, dacl, nullptr);
    LocalFree(sd);
    ASSERT_EQ(code, 0u) << folder;
    const base::Error err = platform::CheckTrustedDir(folder);
    EXPECT_EQ(!err, trusted) << folder << " " << err.Text();
    if (err) {
      EXPECT_NE(err.Text().find("can write to it"), std::string::npos) << err.Text();
    }
  }
}
#endif

}  // namespace
