// Folders the updater executes from: made private, and refused when someone
// else could change them or a link leads elsewhere.
#include "common/platform/private_dir.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/paths.h"
#include "common/testing/folder_access.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The functions under test take UTF-8 strings, so paths go through paths::ToUtf8 first.
std::string Str(const fs::path& p) { return paths::ToUtf8(p); }

TEST(PrivateDir, MadeFreshAndTrusted) {
  testing_support::TempDir dir;
  const std::string made = Str(dir.path() / "9");
  // Both functions return base::Error, which is false when there is no error, so ASSERT_FALSE here
  // means the folder was made.
  ASSERT_FALSE(platform::MakePrivateDir(made)) << made;
  EXPECT_FALSE(platform::CheckTrustedDir(made));
  // The access set at creation is checked only where ShowsAccessGivenAtCreation says the platform
  // can report it.
  if (testing_support::ShowsAccessGivenAtCreation()) EXPECT_TRUE(testing_support::HasPrivateAccess(made));
  // A folder already there, whoever made it, is never taken over.
  EXPECT_TRUE(platform::MakePrivateDir(made));
  // The parent "missing" does not exist, so the call must fail rather than create it.
  EXPECT_TRUE(platform::MakePrivateDir(Str(dir.path() / "missing" / "9"))) << "no parents are made";
}

TEST(PrivateDir, RefusesWhatLeadsElsewhere) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() / "real" / "patch");
  const std::string file = dir.Write("file", "x");
  // A real folder passes, while a regular file and a path that does not exist are both refused.
  EXPECT_FALSE(platform::CheckTrustedDir(Str(dir.path() / "real" / "patch")));
  EXPECT_TRUE(platform::CheckTrustedDir(file));
  EXPECT_TRUE(platform::CheckTrustedDir(Str(dir.path() / "none")));
  // The link cases are skipped when the system cannot create folder links.
  if (!testing_support::CanLinkFolders()) return;
  // Links on the way and at the end.
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "via");
  fs::create_directory_symlink(dir.path() / "real" / "patch", dir.path() / "patch-link");
  // One path passes through the linked parent "via" and the other is itself a link, and both must
  // be refused with the same message.
  const std::vector<fs::path> links = {dir.path() / "via" / "patch", dir.path() / "patch-link"};
  for (const fs::path& link : links) {
    const base::Error err = platform::CheckTrustedDir(Str(link));
    ASSERT_TRUE(err) << link;
    EXPECT_NE(err.Text().find("is a symbolic link"), std::string::npos) << err.Text();
  }
}

TEST(PrivateDir, RefusesFoldersOthersCanWrite) {
  testing_support::TempDir dir;
  int n = 0;
  for (const testing_support::FolderAccess& access : testing_support::FolderAccessCases()) {
    // Each access case gets its own numbered folder, so no setting carries over to the next case.
    const fs::path folder = dir.path() / ("patch" + std::to_string(n++));
    fs::create_directory(folder);
    ASSERT_FALSE(testing_support::SetFolderAccess(folder, access)) << access.setting;
    const base::Error err = platform::CheckTrustedDir(Str(folder));
    // An error must appear exactly when others can write, so a check that is too strict fails here
    // as well.
    EXPECT_EQ(bool(err), access.othersCanWrite) << access.setting << " " << err.Text();
    if (err) {
      EXPECT_NE(err.Text().find("can write to it"), std::string::npos) << err.Text();
    }
  }
}

}  // namespace
