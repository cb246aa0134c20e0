// The file layer: what each operation does at its edges, and error texts
// that name the operation and the path.
#include "common/platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/platform/log_file.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// True when s begins with prefix; rfind starting at position 0 can match only there, so an empty
// prefix always matches.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Each case runs one operation that must fail, then checks that its error text opens with the
// operation's verb and the path involved.
TEST(FileLayer, ErrorsNameTheOperationAndThePath) {
  testing_support::TempDir dir;
  const std::string missing = dir.Child("missing");
  const std::string file = dir.Write("file", "x");
  const struct {
    const char* name;
    std::function<base::Error()> op;
    // The mkdir case pins only the verb, since the text does not fix which folder in the chain is
    // named.
    std::string prefix;
  } cases[] = {
      {"list a missing folder", [&] { return platform::ReadDir(missing).second; }, "open " + missing + ": "},
      {"copy from a missing file", [&] { return platform::CopyFile(missing, dir.Child("to")); }, "open " + missing + ": "},
      {"copy into a missing folder", [&] { return platform::CopyFile(file, dir.Child("no/to")); },
       "open " + dir.Child("no/to") + ": "},
      {"rename a missing file", [&] { return platform::Rename(missing, dir.Child("to")); },
       "rename " + missing + " " + dir.Child("to") + ": "},
      {"remove a missing file", [&] { return platform::Remove(missing); }, "remove " + missing + ": "},
      {"make a folder below a file", [&] { return platform::MakeDirs(dir.Child("file/sub"), 0755); }, "mkdir "},
      {"chmod a missing file", [&] { return platform::Chmod(missing, 0644); }, "chmod " + missing + ": "},
  };
  for (const auto& c : cases) {
    const base::Error err = c.op();
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(StartsWith(err.Text(), c.prefix)) << c.name << ": " << err.Text();
    // Strictly longer than the prefix: a text that stops right after ": " would carry no reason.
    EXPECT_GT(err.Text().size(), c.prefix.size()) << c.name << ": the reason is missing";
  }
}

// A missing path yields no info and no error from Stat, and RemoveAll of a missing tree succeeds.
TEST(FileLayer, AbsenceIsNotAnError) {
  testing_support::TempDir dir;
  auto [info, err] = platform::Stat(dir.Child("missing"));
  EXPECT_FALSE(info);
  EXPECT_FALSE(err);
  EXPECT_FALSE(platform::RemoveAll(dir.Child("missing")));
  // dir.Child("") names the temporary folder itself, so MakeDirs meets a folder that already
  // exists.
  EXPECT_FALSE(platform::MakeDirs(dir.Child(""), 0755));  // an existing folder
}

TEST(FileLayer, TreeOperations) {
  testing_support::TempDir dir;
  dir.Write("b", "some bytes");
  fs::create_directories(dir.path() / "a" / "deep");
  dir.Write("a/deep/f", "f");
  // Leaves f owner-read-only, so the later RemoveAll has to clear a tree that holds a read-only
  // file.
  fs::permissions(dir.path() / "a" / "deep" / "f", fs::perms::owner_read);

  auto [entries, err] = platform::ReadDir(dir.Child(""));
  ASSERT_FALSE(err);
  // Entries are expected in name order: the folder a first, then the file b.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_TRUE(entries[0].isDir);
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_FALSE(entries[1].isDir);

  ASSERT_FALSE(platform::CopyFile(dir.Child("b"), dir.Child("c")));
  auto [c, c_err] = platform::Stat(dir.Child("c"));
  ASSERT_TRUE(c);
  // The copy has exactly the source's byte count.
  EXPECT_EQ(c->size, fs::file_size(dir.path() / "b"));

  ASSERT_FALSE(platform::Rename(dir.Child("a"), dir.Child("moved")));
  EXPECT_TRUE(fs::exists(dir.path() / "moved" / "deep" / "f"));
  // A read-only file inside does not stop the removal of the tree.
  EXPECT_FALSE(platform::RemoveAll(dir.Child("moved"))) << platform::RemoveAll(dir.Child("moved")).Text();
  EXPECT_FALSE(fs::exists(dir.path() / "moved"));
}

TEST(FileLayer, CopyReplacesAReadOnlyTargetAndCarriesTheSourceMode) {
  testing_support::TempDir dir;
  const std::string src = dir.Write("src", "new bytes");
  const std::string dst = dir.Write("dst", "old");
  // The target is read-only and the source is owner read-write, so the copy must replace a
  // read-only file and hand the target the source's owner-write bit (0200).
  fs::permissions(dst, fs::perms::owner_read);
  fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_FALSE(platform::CopyFile(src, dst));
  std::ifstream in(dst, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new bytes");
  auto [st, err] = platform::Stat(dst);
  ASSERT_TRUE(st) << err.Text();
  EXPECT_TRUE(st->mode & 0200) << "the target did not get the source's mode";
  // A successful copy leaves no temporary file beside the target.
  EXPECT_FALSE(fs::exists(platform::CopyTempName(dst)));
}

TEST(FileLayer, FreeBytesAgreesWithTheStandardLibrary) {
  testing_support::TempDir dir;
  auto [free, err] = platform::FreeBytes(dir.Child(""));
  ASSERT_FALSE(err) << err.Text();
  const std::uintmax_t want = fs::space(dir.path()).available;
  // Other programs write meanwhile; a unit or sign mistake is far bigger.
  const std::uintmax_t slack = 256u << 20;
  // 256u << 20 is 256 MiB, so FreeBytes must lie within that much of std::filesystem's count, on
  // either side.
  EXPECT_LT(free, want + slack);
  EXPECT_GT(free + slack, want);
  // A folder that does not exist gives an error, not a count of zero.
  EXPECT_TRUE(platform::FreeBytes(dir.Child("missing/folder")).second);
}

TEST(FileLayer, WriteFilesTruncateOrAppend) {
  testing_support::TempDir dir;
  const std::string path = dir.Write("f", "old content");
  const auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // kTruncate drops "old content"; after Close, any further Write fails with a text naming the
  // path.
  auto [out, err] = platform::WriteFile::Open(path, platform::WriteFile::Mode::kTruncate, 0644);
  ASSERT_FALSE(err);
  ASSERT_FALSE(out.Write(bytes("new")));
  ASSERT_FALSE(out.Close());
  EXPECT_EQ(out.Write(bytes("late")).Text(), "write " + path + ": file already closed");

  // LogFile appends, so "+line" lands after "new" and the file reads "new+line".
  auto [log, log_err] = platform::LogFile::Open(path, 0644);
  ASSERT_FALSE(log_err);
  ASSERT_FALSE(log->Write("+line"));
  ASSERT_FALSE(log->Close());
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new+line");
}

}  // namespace
