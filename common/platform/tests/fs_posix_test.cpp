// The file layer's promises that only POSIX can show here: a copy cut short
// by the disk leaves the old target whole, and links are never followed.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/platform/fs.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file size limit makes writes past it fail, as a full disk would; the
// signal it raises is ignored meanwhile so the write reports the error.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST(CopyFilePosix, CopyCutByTheDiskLeavesTheOldTargetWhole) {
  testing_support::TempDir dir;
  const std::string src = dir.Write("new", std::string(3 << 20, 'n'));
  const std::string dst = dir.Write("target", "old content");
  base::Error err;
  {
    FileSizeLimit limit(1 << 20);
    err = platform::CopyFile(src, dst);
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(Read(dst), "old content");
  EXPECT_FALSE(fs::exists(platform::CopyTempName(dst))) << "the cut copy is left beside the target";

  // Once there is room, the same copy replaces the target.
  ASSERT_FALSE(platform::CopyFile(src, dst));
  EXPECT_EQ(fs::file_size(dst), 3u << 20);
}

TEST(CopyFilePosix, LinksAreNeverFollowed) {
  testing_support::TempDir dir;
  const std::string outside = dir.Write("outside", "not ours");
  const std::string src = dir.Write("src", "package bytes");

  // A link as the source is an error, not the bytes it points at.
  fs::create_symlink(outside, dir.path() / "link-src");
  const base::Error read_err = platform::CopyFile(dir.Child("link-src"), dir.Child("copy"));
  ASSERT_TRUE(read_err);
  EXPECT_EQ(read_err.Text().rfind("open " + dir.Child("link-src") + ": ", 0), 0u) << read_err.Text();
  EXPECT_FALSE(fs::exists(dir.path() / "copy"));

  // A link as the target is replaced, and what it pointed at is untouched;
  // so is a link planted where the copy is first written.
  fs::create_symlink(outside, dir.path() / "link-dst");
  fs::create_symlink(outside, platform::CopyTempName(dir.Child("link-dst")));
  ASSERT_FALSE(platform::CopyFile(src, dir.Child("link-dst")));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link-dst"));
  EXPECT_EQ(Read(dir.path() / "link-dst"), "package bytes");
  EXPECT_EQ(Read(outside), "not ours");
}

TEST(TreeWalkPosix, LinksAreEntriesAndRemovalNeverFollowsThem) {
  testing_support::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "sub");
  fs::create_directories(dir.path() / "outside");
  dir.Write("home/sub/f", "f");
  dir.Write("outside/keep", "keep");
  fs::create_directory_symlink(home, home / "loop");
  fs::create_directory_symlink(dir.path() / "outside", home / "out");
  fs::create_symlink(dir.path() / "nowhere", home / "sub" / "dangling");

  auto [entries, err] = platform::ReadDir(dir.Child("home"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(entries.size(), 3u);
  const struct {
    const char* name;
    bool isDir, isLink;
  } want[] = {{"loop", false, true}, {"out", false, true}, {"sub", true, false}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(entries[i].name, want[i].name);
    EXPECT_EQ(entries[i].isDir, want[i].isDir);
    EXPECT_EQ(entries[i].isLink, want[i].isLink);
  }

  ASSERT_FALSE(platform::RemoveAll(dir.Child("home")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
  EXPECT_EQ(Read(dir.path() / "outside" / "keep"), "keep");

  // A link given as the tree itself is removed, not what it names.
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "link");
  ASSERT_FALSE(platform::RemoveAll(dir.Child("link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_EQ(Read(dir.path() / "outside" / "keep"), "keep");
}

TEST(WriteAtomicallyPosix, PrivateFileIsOwnerOnlyAndReplacesALinkWithoutFollowingIt) {
  testing_support::TempDir dir;
  const std::string outside = dir.Write("outside", "not ours");
  fs::create_symlink(outside, dir.path() / "conf");
  ASSERT_FALSE(platform::WriteAtomically(dir.Child("conf"), "secret", platform::FileReaders::kOwnerAndAdministrators));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "conf"));
  EXPECT_EQ(Read(dir.path() / "conf"), "secret");
  EXPECT_EQ(Read(outside), "not ours");
  EXPECT_EQ(fs::status(dir.path() / "conf").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_FALSE(platform::WriteAtomically(dir.Child("conf"), "public", platform::FileReaders::kAnyone));
  EXPECT_EQ(Read(dir.path() / "conf"), "public");
  EXPECT_FALSE(fs::exists(platform::CopyTempName(dir.Child("conf"))));
}

}  // namespace
