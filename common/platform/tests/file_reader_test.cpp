// A file held open for reading: what it refuses to open wherever it runs,
// and positional reads.
#include "common/platform/file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/platform/tests/file_reader_read.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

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
  for (const auto& c : cases) EXPECT_EQ(testing_support::ReadAt(file, c.offset, c.size), c.expected) << c.offset << "+" << c.size;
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

// What others may do to the path of an open file, and what the reader
// refuses beyond that, is each platform's own: file_reader_posix_test.cpp and
// file_reader_windows_test.cpp.

}  // namespace
