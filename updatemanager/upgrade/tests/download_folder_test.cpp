// The folder the package is downloaded to and run from: made anew by the run,
// and no run at all when someone else could change what is in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/base/paths.h"
#include "common/platform/private_dir.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/upgrade/tests/fakes.h"
#include "updatemanager/upgrade/tests/tree.h"
#include "updatemanager/upgrade/upgrade.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace upgrade_fakes;

const Tree kInstalled = {{"bin/quillmar.exe", "old agent"}, {"conf/assetinfo.conf", "identity"}};

// A run to version 1234 of the installation at home, its agent running and
// the package on offer.
void RunAt(FakeBench& b, base::Context& ctx, const fs::path& home) {
  b.up.Config->HomeFolder = paths::ToUtf8(home);
  b.up.Config->Version = 1234;
  b.up.Config->IsUpgrade = true;
  b.processes.running = {{11, "quillmar.exe", {}}};
  b.server.package = {{"bin/quillmar.exe", "new agent"}, {"bin/installer.exe", "installer"}};
  (void)b.up.Run(ctx);
}

// Lets every user write into folder.
void OpenToEveryone(const fs::path& folder) {
#ifdef _WIN32
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  const DWORD code = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, dacl, nullptr);
  LocalFree(sd);
  ASSERT_EQ(code, 0u);
#else
  fs::permissions(folder, fs::perms::all);
#endif
}

struct Refusal {
  const char* name;
  std::function<void(const fs::path& home, const fs::path& elsewhere)> arrange;
};

TEST(DownloadFolder, RefusedWhenOthersCanChangeIt) {
  std::vector<Refusal> cases = {
      {"patch writable by everyone", [](const fs::path& home, const fs::path&) { OpenToEveryone(home / "patch"); }},
  };
#ifndef _WIN32
  cases.push_back({"patch is a link to another folder", [](const fs::path& home, const fs::path& elsewhere) {
                     fs::remove_all(home / "patch");
                     fs::create_directory_symlink(elsewhere, home / "patch");
                   }});
#endif
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const fs::path home = dir.path() / "Quill Mar";
    WriteTree(home, kInstalled);
    fs::create_directories(home / "patch");
    fs::create_directories(dir.path() / "elsewhere");
    c.arrange(home, dir.path() / "elsewhere");

    FakeBench b;
    base::Context ctx;
    RunAt(b, ctx, home);

    EXPECT_EQ(b.server.reports, (std::vector<std::pair<bool, std::string>>{{false, "Error while Creating Download Folder"}}));
    EXPECT_TRUE(b.processes.installer.empty());
    EXPECT_TRUE(b.processes.killCommands.empty());
    EXPECT_TRUE(b.services.requests.empty());
    EXPECT_TRUE(b.journal.phases.empty());
    EXPECT_FALSE(fs::exists(home / "patch" / "1234"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
    EXPECT_EQ(ReadTree(home, {"logs", "patch"}), kInstalled);
  }
}

// A version folder someone made beforehand, with a file planted in it, is
// not taken over: the run removes it and makes its own.
TEST(DownloadFolder, PremadeVersionFolderIsReplaced) {
  testing_support::TempDir dir;
  const fs::path home = dir.path() / "Quill Mar";
  WriteTree(home, kInstalled);
  WriteTree(home / "patch" / "1234", {{"planted.exe", "not ours"}, {"extracted/bin/installer.exe", "not ours"}});
  OpenToEveryone(home / "patch" / "1234");

  FakeBench b;
  base::Context ctx;
  b.clock.duringWait = [&ctx] { ctx.Cancel(); };
  RunAt(b, ctx, home);

  EXPECT_FALSE(fs::exists(home / "patch" / "1234" / "planted.exe"));
  EXPECT_EQ(b.processes.installer, (std::vector<std::string>{"preupgrade", "postupgrde"}));
  EXPECT_FALSE(platform::CheckTrustedDir(paths::ToUtf8(home / "patch" / "1234")));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat((home / "patch" / "1234").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

}  // namespace
