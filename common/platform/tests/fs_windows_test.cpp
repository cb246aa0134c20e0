// The file layer's promises that only Windows can show here: a copy that
// cannot replace its target leaves it whole.
#include <windows.h>
// Our CopyFile, not the Win32 macro of that name.
#undef CopyFile

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/platform/fs.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A target that cannot be replaced (another program has it open and does
// not allow its deletion) is left whole once the new bytes are written, and
// nothing is left beside it; the old way, truncating the target in place,
// would have cut it.
TEST(CopyFileWindows, TargetThatCannotBeReplacedIsLeftWhole) {
  testing_support::TempDir dir;
  const std::string src = dir.Write("new", std::string(3 << 20, 'n'));
  const std::string dst = dir.Write("target", "old content");
  platform::ScopedFileHandle holder(CreateFileW((dir.path() / "target").wstring().c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                nullptr));
  ASSERT_TRUE(holder);

  const base::Error err = platform::CopyFile(src, dst);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("rename ", 0), 0u) << err.Text();
  EXPECT_EQ(Read(dir.path() / "target"), "old content");
  EXPECT_FALSE(fs::exists(platform::CopyTempName(dst))) << "the copy is left beside the target";

  holder.reset();
  ASSERT_FALSE(platform::CopyFile(src, dst));
  EXPECT_EQ(fs::file_size(dir.path() / "target"), 3u << 20);
}

}  // namespace
