// The file reader on POSIX: the path of an open file may be replaced, and
// the reader keeps reading what it opened; links and special files are
// refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/platform/file_reader.h"
#include "common/platform/tests/file_reader_read.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(FileReader, ReadsTheOpenedFileAfterItsPathChanged) {
  testing_support::TempDir dir;
  const std::string path = dir.Write("package.zip", "checked");
  auto [file, err] = platform::FileReader::Open(path);
  ASSERT_FALSE(err) << err.Text();
  dir.Write("other.zip", "swapped");
  std::error_code swap_err;
  fs::rename(dir.path() / "other.zip", path, swap_err);
  EXPECT_EQ(testing_support::ReadAt(file, 0, 64), "checked");
  EXPECT_FALSE(swap_err) << swap_err.message();
}

TEST(FileReaderPosix, LinksAndSpecialFilesAreRefused) {
  testing_support::TempDir dir;
  const std::string target = dir.Write("target.zip", "bytes");
  fs::create_symlink(target, dir.path() / "link.zip");
  ASSERT_EQ(::mkfifo(dir.Child("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.Child("link.zip"), "open " + dir.Child("link.zip") + ": is a link"},
      // A FIFO neither blocks the open nor is read.
      {dir.Child("fifo"), "read " + dir.Child("fifo") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    auto [file, err] = platform::FileReader::Open(c.path);
    EXPECT_EQ(err.Text(), c.error);
  }
}

}  // namespace
