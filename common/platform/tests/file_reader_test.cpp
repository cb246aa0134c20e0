// A file held open for reading: what it refuses to open, positional reads,
// and what others may do to the file while it is held.
#include "common/platform/file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/testing/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadAt(platform::FileReader& file, std::uint64_t offset, size_t size) {
  std::string buf(size, '\0');
  auto [got, err] = file.ReadAt(offset, buf.data(), size);
  EXPECT_FALSE(err) << err.Text();
  buf.resize(got);
  return buf;
}

TEST(FileReader, ReadsAtAnyOffsetInAnyOrder) {
  testing_support::TempDir dir;
  auto [file, err] = platform::FileReader::Open(dir.Write("f", "0123456789"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Size(), 10u);
  EXPECT_EQ(file.path(), dir.Child("f"));
  const struct {
    std::uint64_t offset;
    size_t size;
    const char* expected;
  } cases[] = {
      {7, 2, "78"}, {0, 3, "012"}, {8, 5, "89"}, {10, 1, ""}, {42, 4, ""}, {3, 0, ""}, {0, 10, "0123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAt(file, c.offset, c.size), c.expected) << c.offset << "+" << c.size;
}

TEST(FileReader, RefusesWhatIsNotARegularFile) {
  testing_support::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  // Windows refuses to open a folder as a file at all; POSIX opens it and
  // the reader then refuses it.
  const std::string folder = dir.Child("folder");
  for (const std::string& path : {dir.Child("missing"), folder}) {
    auto [file, err] = platform::FileReader::Open(path);
    const std::string text = err.Text();
    EXPECT_TRUE(text.starts_with("open " + path + ": ") || text == "read " + folder + ": is a directory") << text;
  }
}

// What stays in the open file is what was there when it was opened.
TEST(FileReader, ReadsTheOpenedFileAfterItsPathChanged) {
  testing_support::TempDir dir;
  const std::string path = dir.Write("package.zip", "checked");
  {
    auto [file, err] = platform::FileReader::Open(path);
    ASSERT_FALSE(err) << err.Text();
    dir.Write("other.zip", "swapped");
    std::error_code swap_err;
    fs::rename(dir.path() / "other.zip", path, swap_err);
    EXPECT_EQ(ReadAt(file, 0, 64), "checked");
#ifdef _WIN32
    // Readers only: no rename over it, no writer, no removal while it is open.
    EXPECT_TRUE(swap_err);
    EXPECT_FALSE(std::ofstream(path, std::ios::binary | std::ios::app).is_open());
    EXPECT_FALSE(DeleteFileW(fs::path(path).c_str()));
    // Another reader is welcome.
    EXPECT_FALSE(platform::FileReader::Open(path).second);
#else
    EXPECT_FALSE(swap_err) << swap_err.message();
#endif
  }
#ifdef _WIN32
  // Closed: the file is anyone's again.
  EXPECT_TRUE(DeleteFileW(fs::path(path).c_str())) << GetLastError();
#endif
}

#ifdef _WIN32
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
#else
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
#endif

}  // namespace
