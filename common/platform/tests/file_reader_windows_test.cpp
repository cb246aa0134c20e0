// The file reader on Windows: it shares the file with readers only, so
// while it is open nobody may replace, write or remove it, and a file
// someone holds open for writing is not opened.
#include <windows.h>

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
  {
    auto [file, err] = platform::FileReader::Open(path);
    ASSERT_FALSE(err) << err.Text();
    dir.Write("other.zip", "swapped");
    std::error_code swap_err;
    fs::rename(dir.path() / "other.zip", path, swap_err);
    EXPECT_EQ(testing_support::ReadAt(file, 0, 64), "checked");
    // Readers only: no rename over it, no writer, no removal while it is open.
    EXPECT_TRUE(swap_err);
    EXPECT_FALSE(std::ofstream(path, std::ios::binary | std::ios::app).is_open());
    EXPECT_FALSE(DeleteFileW(fs::path(path).c_str()));
    // Another reader is welcome.
    EXPECT_FALSE(platform::FileReader::Open(path).second);
  }
  // Closed: the file is anyone's again.
  EXPECT_TRUE(DeleteFileW(fs::path(path).c_str())) << GetLastError();
}

// A file someone holds open for writing may change under the reader: it is
// not opened.
TEST(FileReaderWindows, FileHeldByAWriterIsNotOpened) {
  testing_support::TempDir dir;
  const std::string path = dir.Write("package.zip", "bytes");
  HANDLE writer = CreateFileW(fs::path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  auto [file, err] = platform::FileReader::Open(path);
  CloseHandle(writer);
  EXPECT_TRUE(err.Text().starts_with("open " + path + ": ")) << err.Text();
  EXPECT_FALSE(platform::FileReader::Open(path).second);
}

}  // namespace
