// The folder the package is downloaded to and run from: made anew by the run,
// and no run at all when someone else could change what is in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/base/paths.h"
#include "common/platform/private_dir.h"
#include "common/testing/folder_access.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/upgrade/tests/fakes.h"
#include "updatemanager/upgrade/tests/tree.h"
#include "updatemanager/upgrade/upgrade.h"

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

struct Refusal {
  const char* name;
  std::function<void(const fs::path& home, const fs::path& elsewhere)> arrange;
};

TEST(DownloadFolder, RefusedWhenOthersCanChangeIt) {
  std::vector<Refusal> cases = {
      {"patch writable by everyone",
       [](const fs::path& home, const fs::path&) {
         ASSERT_FALSE(testing_support::MakeWritableByOthers(home / "patch"));
       }},
  };
  if (testing_support::CanLinkFolders()) {
    cases.push_back({"patch is a link to another folder", [](const fs::path& home, const fs::path& elsewhere) {
                       fs::remove_all(home / "patch");
                       fs::create_directory_symlink(elsewhere, home / "patch");
                     }});
  }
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
  ASSERT_FALSE(testing_support::MakeWritableByOthers(home / "patch" / "1234"));

  FakeBench b;
  base::Context ctx;
  b.clock.duringWait = [&ctx] { ctx.Cancel(); };
  RunAt(b, ctx, home);

  EXPECT_FALSE(fs::exists(home / "patch" / "1234" / "planted.exe"));
  EXPECT_EQ(b.processes.installer, (std::vector<std::string>{"preupgrade", "postupgrde"}));
  EXPECT_FALSE(platform::CheckTrustedDir(paths::ToUtf8(home / "patch" / "1234")));
  if (testing_support::ShowsAccessGivenAtCreation()) {
    EXPECT_TRUE(testing_support::HasPrivateAccess(home / "patch" / "1234"));
  }
}

}  // namespace
