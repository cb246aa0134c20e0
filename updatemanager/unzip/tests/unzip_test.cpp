/*
 * Runs unzip::Unzip on archives built in memory, on damaged and truncated copies and on archives
 * from other writers, then checks three things. It checks the returned list of formed paths, the
 * error text and the files on disk. Each test uses a fresh temporary folder holding the archive
 * and the destination. Outside() proves that no case wrote beyond the destination. A few tests
 * read the Reader API directly or check Entry::Mode on its own.
 */
#include "updatemanager/unzip/unzip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/base/files.h"
#include "common/base/paths.h"
#include "common/platform/fs.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/unzip/entry_name.h"
#include "updatemanager/unzip/tests/zip_writer.h"
#include "updatemanager/unzip/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using ziptest::Item;

// The single preferred separator, used to build expected paths by hand where a join would change
// the text.
const std::string kSep(1, static_cast<char>(fs::path::preferred_separator));

// An empty tail always matches; a tail longer than s never does.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct UnzipTest : ::testing::Test {
  testing_support::TempDir tmp;
  // Not created beforehand: the extraction makes it.
  const std::string dest = tmp.Child("extracted");

  // Always writes patch.zip in the temporary folder, overwriting the previous archive; Outside
  // ignores that name.
  std::string Archive(const std::vector<Item>& items, const ziptest::Options& options = {}) {
    return tmp.Write("patch.zip", ziptest::Build(items, options));
  }
  std::string In(const std::string& rel) const { return paths::Join(dest, rel); }

  // Everything under the temporary folder that is neither the archive nor
  // inside the destination.
  std::vector<std::string> Outside() const {
    std::vector<std::string> found;
    const fs::path dest_path = paths::FromUtf8(dest);
    for (auto it = fs::recursive_directory_iterator(tmp.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == dest_path) {
        // Skips the destination's subtree; without this the iterator would descend into it on the
        // next step.
        it.disable_recursion_pending();
        continue;
      }
      // Filters by file name alone. Any other path left in the list means something was written
      // outside the destination.
      if (it->path().filename() != "patch.zip") found.push_back(paths::ToUtf8(it->path()));
    }
    return found;
  }
};

TEST_F(UnzipTest, ExtractsEveryKindOfEntry) {
  const std::string big = ziptest::Pattern(300000);  // spans several read and write buffers
  const std::string mid = ziptest::Pattern(70000, 2);
  struct Case {
    const char* what;
    std::string archive;
    // Expected list, relative to the destination; content of files, nullopt for folders.
    std::vector<std::pair<std::string, std::optional<std::string>>> formed;
  };
  // In formed, each path is relative to dest and listed in archive order. A folder entry appears
  // without its trailing slash. The skipped folder entry "x/" still appears as a second "x" whose
  // content stays "1".
  const std::vector<Case> cases = {
      {"stored and deflated",
       ziptest::Build({{.name = "readme.txt", .data = "hello"}, {.name = "big.bin", .data = big, .deflate = true}},
                      {.comment = "package comment"}),
       {{"readme.txt", "hello"}, {"big.bin", big}}},
      {"data descriptors",
       ziptest::Build({{.name = "d1.bin", .data = mid, .deflate = true, .descriptor = true},
                       {.name = "d2.txt", .data = "plain", .descriptor = true, .descriptor_signature = false}}),
       {{"d1.bin", mid}, {"d2.txt", "plain"}}},
      {"zip64 records",
       ziptest::Build({{.name = "z1.bin", .data = mid, .deflate = true, .zip64 = true},
                       {.name = "z2.txt", .data = "sixty-four", .descriptor = true, .zip64 = true}},
                      {.zip64_end = true}),
       {{"z1.bin", mid}, {"z2.txt", "sixty-four"}}},
      {"saturated end record without ZIP64 records",
       ziptest::Build({{.name = "s1.txt", .data = "one"}, {.name = "s2.bin", .data = mid, .deflate = true}},
                      {.saturated_end = true}),
       {{"s1.txt", "one"}, {"s2.bin", mid}}},
      {"directory entry, then its file",
       ziptest::Build({{.name = "bin/"}, {.name = "bin/installer.exe", .data = "MZ", .deflate = true}}),
       {{"bin", std::nullopt}, {"bin/installer.exe", "MZ"}}},
      {"file before its folder",
       ziptest::Build({{.name = "deep/er/f.txt", .data = "f"}, {.name = "deep/"}}),
       {{"deep/er/f.txt", "f"}, {"deep", std::nullopt}}},
      {"dot-dot that stays inside", ziptest::Build({{.name = "a/../b.txt", .data = "b"}}), {{"b.txt", "b"}}},
      {"backslash separators", ziptest::Build({{.name = "win\\style.txt", .data = "w"}}), {{"win/style.txt", "w"}}},
      {"folder entry over an existing file is skipped",
       ziptest::Build({{.name = "x", .data = "1"}, {.name = "x/"}, {.name = "y", .data = "2"}}),
       {{"x", "1"}, {"x", "1"}, {"y", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The destination is removed before each case, so one case's output cannot satisfy the next
    // and Unzip must create dest again.
    fs::remove_all(paths::FromUtf8(dest));
    auto [formed, err] = unzip::Unzip(tmp.Write("patch.zip", c.archive), dest);
    ASSERT_FALSE(err) << err.Text();
    std::vector<std::string> expected;
    // Expected paths come from In, so Unzip must report joined paths in archive order.
    for (const auto& [rel, content] : c.formed) expected.push_back(In(rel));
    EXPECT_EQ(formed, expected);
    for (const auto& [rel, content] : c.formed) {
      if (content) {
        auto [got, read_err] = files::ReadFile(In(rel));
        EXPECT_FALSE(read_err) << read_err.Text();
        // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch in a 300000-byte file prints only the
        // sizes.
        EXPECT_TRUE(got == *content) << rel << ": " << got.size() << " bytes";
      } else {
        EXPECT_TRUE(fs::is_directory(paths::FromUtf8(In(rel)))) << rel;
      }
    }
    EXPECT_EQ(Outside(), std::vector<std::string>{});
  }
}

TEST_F(UnzipTest, RejectsEntriesOutsideTheDestination) {
  const std::string parent = paths::ToUtf8(tmp.path());
  // Each case wants its joined path in the error. Names resolving to dest itself ("", "./",
  // "../extracted") are refused like those above it. The NUL case is built with an explicit length
  // of 18 so the NUL and what follows stay in the name. Its message shows the raw join with the
  // literal ".." components kept.
  const struct {
    std::string name;
    std::string joined;  // full path in the message
  } cases[] = {
      {"../evil.txt", paths::Join(parent, "evil.txt")},
      {"a/../../evil.txt", paths::Join(parent, "evil.txt")},
      {"..\\evil.txt", paths::Join(parent, "evil.txt")},
      {"../extracted-sibling/x.txt", paths::Join(parent, "extracted-sibling", "x.txt")},
      {"../extracted", dest},
      {"..", parent},
      {"./", dest},
      {"", dest},
      {std::string("ok\0/../../evil.txt", 18),
       dest + kSep + std::string("ok\0", 3) + kSep + ".." + kSep + ".." + kSep + "evil.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(paths::FromUtf8(dest));
    const std::string archive = Archive({{.name = "first.txt", .data = "1"},
                                         {.name = c.name, .data = "evil", .deflate = true},
                                         {.name = "after.txt", .data = "2"}});
    auto [formed, err] = unzip::Unzip(archive, dest);
    EXPECT_EQ(err.Text(), c.joined + " is an illegal filepath");
    // Extraction stops at the bad entry: first.txt stays with its content, and after.txt is never
    // created.
    EXPECT_EQ(formed, std::vector<std::string>{In("first.txt")});
    EXPECT_EQ(files::ReadFile(In("first.txt")).first, "1");
    EXPECT_FALSE(files::StatOk(In("after.txt")));
    EXPECT_EQ(Outside(), std::vector<std::string>{});
  }
}

// Names that are harmless file names elsewhere but reach outside the folder,
// a device or another stream on Windows.
TEST_F(UnzipTest, WindowsHostileNames) {
  const char* names[] = {
      "C:/evil.txt", "C:evil.txt",  "/abs.txt", "//server/share/x.txt", "\\\\?\\C:\\x.txt", "\\\\.\\PhysicalDrive0",
      "CON",         "sub/nul.txt", "aux.log",  "file.txt:stream",      "dots./x.txt",      "space /x.txt",
      "...",
  };
  // Copied into a std::string so it can serve as an Item name.
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    fs::remove_all(paths::FromUtf8(dest));
    auto [formed, err] = unzip::Unzip(Archive({{.name = "first.txt", .data = "1"}, {.name = name, .data = "x"}}), dest);
    // Under Windows rules these names are refused like escapes; elsewhere they are ordinary names
    // and must land under dest.
    if (unzip::UsesWindowsNameRules()) {
      EXPECT_TRUE(EndsWith(err.Text(), " is an illegal filepath")) << err.Text();
      EXPECT_EQ(formed, std::vector<std::string>{In("first.txt")});
    } else {
      EXPECT_FALSE(err) << err.Text();
      ASSERT_EQ(formed.size(), 2u);
      // formed[1] is the hostile entry; the dest-plus-separator prefix shows it stayed inside.
      EXPECT_TRUE(formed[1].starts_with(dest + kSep)) << formed[1];
    }
    EXPECT_EQ(Outside(), std::vector<std::string>{});
  }
}

TEST_F(UnzipTest, DamagedArchivesFail) {
  const std::string data = ziptest::Pattern(100000);
  const struct {
    const char* what;
    std::string archive;
    // Expected end of the error text; its start where the end is the
    // system's own wording (a text that ends in ": ").
    std::string error;
    // Counts the formed paths, including the entry that failed. For example, "stored CRC mismatch"
    // lists ok.txt and bad.txt, so 2, while an archive that is not a zip lists none.
    size_t formed;
  } cases[] = {
      {"stored CRC mismatch",
       ziptest::Build({{.name = "ok.txt", .data = "ok"}, {.name = "bad.txt", .data = "data", .crc = 0x1234}}),
       "zip: bad.txt: checksum error", 2},
      {"deflated CRC mismatch", ziptest::Build({{.name = "bad.bin", .data = data, .deflate = true, .crc = 1}}),
       "zip: bad.bin: checksum error", 1},
      {"deflated longer than recorded", ziptest::Build({{.name = "a", .data = data, .deflate = true, .size = 1000}}),
       "zip: a: data longer than recorded", 1},
      {"deflated shorter than recorded",
       ziptest::Build({{.name = "a", .data = data, .deflate = true, .size = data.size() + 1}}),
       "zip: a: data shorter than recorded", 1},
      {"stored sizes differ", ziptest::Build({{.name = "a", .data = "abc", .size = 2}}), "zip: a: stored sizes differ",
       1},
      {"unsupported method", ziptest::Build({{.name = "a", .data = "abc", .method_override = 12}}),
       "zip: a: unsupported compression method 12", 1},
      {"invalid deflate data", ziptest::Build({{.name = "a", .data = "\xff\xff\xff\xff", .method_override = 8}}),
       "zip: a: invalid compressed data: invalid block type", 1},
      {"parent is a file", ziptest::Build({{.name = "x", .data = "1"}, {.name = "x/y", .data = "2"}}),
       "mkdir " + In("x") + ": ", 2},
      {"not a zip", "this is plain text, not an archive", "zip: not a valid zip file", 0},
      {"empty file", "", "zip: not a valid zip file", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(paths::FromUtf8(dest));
    auto [formed, err] = unzip::Unzip(tmp.Write("patch.zip", c.archive), dest);
    ASSERT_TRUE(err);
    // For system-worded errors, the fixed start must match and some system text must follow it.
    if (EndsWith(c.error, ": ")) {
      EXPECT_TRUE(err.Text().starts_with(c.error)) << err.Text();
      EXPECT_GT(err.Text().size(), c.error.size()) << err.Text();
    } else {
      EXPECT_TRUE(EndsWith(err.Text(), c.error)) << err.Text();
    }
    EXPECT_EQ(formed.size(), c.formed);
    // Every formed path but the last must exist; the last is the failing entry, whose state is not
    // checked.
    for (size_t i = 0; i + 1 < formed.size(); ++i) {
      EXPECT_TRUE(files::StatOk(formed[i])) << "entries before the failure stay: " << formed[i];
    }
    EXPECT_EQ(Outside(), std::vector<std::string>{});
  }

  // A missing archive fails while opening, with the path after "open ", and forms nothing.
  auto [formed, err] = unzip::Unzip(tmp.Child("missing.zip"), dest);
  EXPECT_TRUE(err.Text().starts_with("open " + tmp.Child("missing.zip") + ": ")) << err.Text();
  EXPECT_TRUE(formed.empty());
}

// A download cut short anywhere never extracts into the wrong place nor
// passes for a whole package.
TEST_F(UnzipTest, TruncatedArchiveFails) {
  const std::string whole = ziptest::Build({{.name = "bin/"},
                                            {.name = "bin/a.txt", .data = ziptest::Pattern(300), .deflate = true},
                                            {.name = "b.txt", .data = "bee", .descriptor = true}});
  // Every proper prefix, including the empty one at cut 0, must fail. dest is not cleared between
  // cuts, so partial output piles up and only Outside is checked.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    auto [formed, err] = unzip::Unzip(tmp.Write("patch.zip", whole.substr(0, cut)), dest);
    ASSERT_TRUE(err) << "cut at " << cut;
  }
  EXPECT_EQ(Outside(), std::vector<std::string>{});
  // The whole archive then extracts over whatever the cuts left, forming bin, bin/a.txt and b.txt.
  auto [formed, err] = unzip::Unzip(tmp.Write("patch.zip", whole), dest);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(formed.size(), 3u);
}

// A download cut short inside an entry, with a central directory written
// after the cut: the entries before the cut are extracted, and the one cut
// short fails as truncated, whether the cut falls in its local header, its
// compressed data or its data descriptor.
TEST_F(UnzipTest, EntryCutShortBeforeTheDirectoryFails) {
  const std::string whole = ziptest::Build({{.name = "a.txt", .data = "first"},
                                            {.name = "b.bin", .data = ziptest::Pattern(3000), .deflate = true},
                                            {.name = "c.txt", .data = "see", .descriptor = true}});
  // The end record is the last 22 bytes: directory size at 12, offset at 16.
  const auto le32 = [](const std::string& s, size_t at) {
    // Reads a little-endian 32-bit value from the highest byte down: bytes 01 02 03 04 give
    // 0x04030201.
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
  };
  // The builder adds no comment here, so the end record is exactly its fixed 22 bytes.
  const size_t end = whole.size() - 22;
  const size_t dir_offset = le32(whole, end + 16);
  const std::string directory = whole.substr(dir_offset, le32(whole, end + 12));
  // The search starts at 1 to skip a.txt's header at offset 0, so it finds b.bin's header.
  const size_t second_entry = whole.find("PK\x03\x04", 1);
  ASSERT_NE(second_entry, std::string::npos);

  // The last 8 bytes are the sizes at the end of the data descriptor, which
  // the reader does not need once the CRC-32 before them has matched.
  for (size_t cut = second_entry; cut + 8 < dir_offset; ++cut) {
    // The copied end record gets cut as its directory offset, which is where the appended
    // directory now begins. The directory still names the original header offsets, so the entry
    // cut short runs into it.
    std::string end_record = whole.substr(end);
    for (int i = 0; i < 4; ++i) end_record[16 + static_cast<size_t>(i)] = static_cast<char>((cut >> (8 * i)) & 0xFF);
    fs::remove_all(paths::FromUtf8(dest));
    auto [formed, err] = unzip::Unzip(tmp.Write("patch.zip", whole.substr(0, cut) + directory + end_record), dest);
    ASSERT_EQ(err.Text(), "zip: unexpected end of archive") << "cut at " << cut;
    // Reported are at least a.txt and the entry cut short; a.txt must keep its full content.
    ASSERT_GE(formed.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(files::ReadFile(In("a.txt")).first, "first");
  }
  EXPECT_EQ(Outside(), std::vector<std::string>{});
}

// The central directory record of the entry named name, in a built archive.
size_t CentralRecordOf(const std::string& archive, const std::string& name) {
  // The fixed part of a central record is 46 bytes, and the name starts right after it.
  for (size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 1)) {
    if (archive.compare(at + 46, name.size(), name) == 0) return at;
  }
  // ADD_FAILURE fails the test without stopping it; the returned 0 makes the caller patch bytes at
  // the archive's start.
  ADD_FAILURE() << "no record for " << name;
  return 0;
}

void PutLe32(std::string& s, size_t at, std::uint32_t v) {
  // Overwrites four bytes already present in s, low byte first.
  for (size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  // Same little-endian read as the le32 lambda above.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// Entries that share bytes of the archive (the zip bomb that passes every
// per-entry size check) are refused before anything is written.
TEST_F(UnzipTest, OverlappingEntriesAreRefused) {
  const std::string data = ziptest::Pattern(5000);
  const std::string sound = ziptest::Build({{.name = "a.bin", .data = data, .deflate = true},
                                            {.name = "b.bin", .data = data, .deflate = true},
                                            {.name = "c.txt", .data = "see"}});
  // The record's compressed size is at 20, the local header offset at 42.
  std::string same_bytes = sound;
  // b.bin's local header offset is set to a.bin's, so both entries name the same header and data.
  PutLe32(same_bytes, CentralRecordOf(same_bytes, "b.bin") + 42,
          GetLe32(same_bytes, CentralRecordOf(same_bytes, "a.bin") + 42));
  std::string runs_into_next = sound;
  const size_t a = CentralRecordOf(runs_into_next, "a.bin");
  // a.bin's compressed size grows by one, so its data ends one byte into b.bin's local header.
  PutLe32(runs_into_next, a + 20, GetLe32(runs_into_next, a + 20) + 1);
  std::string last_runs_back = sound;
  // b.bin's local header is 30 fixed bytes plus the 5-byte name, so an offset 40 past it puts
  // c.txt's header 5 bytes into b.bin's compressed data.
  PutLe32(last_runs_back, CentralRecordOf(last_runs_back, "c.txt") + 42,
          GetLe32(last_runs_back, CentralRecordOf(last_runs_back, "b.bin") + 42) + 40);

  const struct {
    const char* what;
    std::string archive;
    std::string error;
  } cases[] = {
      {"two entries name the same bytes", same_bytes, "zip: b.bin: overlaps a.bin"},
      {"data runs one byte into the next header", runs_into_next, "zip: b.bin: overlaps a.bin"},
      {"a header inside another entry's data", last_runs_back, "zip: c.txt: overlaps b.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [formed, err] = unzip::Unzip(tmp.Write("patch.zip", c.archive), dest);
    // The error names the later entry and the earlier one it overlaps.
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_TRUE(formed.empty());
    // dest is never removed between cases, so this holds only because no case creates it.
    EXPECT_FALSE(fs::exists(paths::FromUtf8(dest)));
  }
  // The unpatched archive extracts all three, so each refusal comes from its patch.
  auto [formed, err] = unzip::Unzip(tmp.Write("patch.zip", sound), dest);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(formed.size(), 3u);
}

// The recorded sizes bound what is written: past the limit nothing is.
TEST_F(UnzipTest, ArchiveHoldingMoreThanTheLimitIsRefused) {
  const std::string archive = ziptest::Build({{.name = "a", .data = ziptest::Pattern(1000), .deflate = true},
                                              {.name = "dir/"},
                                              {.name = "dir/b", .data = ziptest::Pattern(2000)}});
  // The recorded sizes are 1000 + 0 + 2000 = 3000. A limit of 2999 refuses before dest is created,
  // while 3000 passes, so the limit is inclusive.
  auto [formed, err] = unzip::Unzip(tmp.Write("patch.zip", archive), dest, 2999);
  EXPECT_EQ(err.Text(), "zip: entries hold 3000 bytes, more than the 2999 allowed");
  EXPECT_TRUE(formed.empty());
  EXPECT_FALSE(fs::exists(paths::FromUtf8(dest)));

  auto [all, ok_err] = unzip::Unzip(tmp.Write("patch.zip", archive), dest, 3000);
  EXPECT_FALSE(ok_err) << ok_err.Text();
  EXPECT_EQ(all.size(), 3u);
}

// Archives written by other tools: Python's zipfile and Info-ZIP, with data
// descriptors and with ZIP64 records.
TEST_F(UnzipTest, ArchivesFromOtherWriters) {
  std::string installer;
  for (int i = 0; i < 2000; ++i) installer += "line " + std::to_string(i) + "\n";
  const std::vector<std::pair<std::string, std::optional<std::string>>> content = {
      {"readme.txt", "hello\n"}, {"bin", std::nullopt}, {"bin/installer.txt", installer}, {"empty.txt", ""}};
  // The test-data folders come from preprocessor macros.
  for (const std::string& archive : {paths::Join(QM_UNZIP_TESTDATA, "infozip_streamed.zip"),
                                    paths::Join(QM_UNZIP_TESTDATA, "infozip_zip64.zip"),
                                    paths::Join(QM_FOREIGN_ZIPS, "python_descriptors.zip"),
                                    paths::Join(QM_FOREIGN_ZIPS, "python_zip64.zip")}) {
    SCOPED_TRACE(archive);
    fs::remove_all(paths::FromUtf8(dest));
    auto [formed, err] = unzip::Unzip(archive, dest);
    ASSERT_FALSE(err) << err.Text();
    std::vector<std::string> expected;
    for (const auto& [rel, data] : content) expected.push_back(In(rel));
    // All four writers must give the same four paths in the same order, including the empty file.
    EXPECT_EQ(formed, expected);
    for (const auto& [rel, data] : content) {
      if (data) {
        EXPECT_TRUE(files::ReadFile(In(rel)).first == *data) << rel;
      } else {
        EXPECT_TRUE(fs::is_directory(paths::FromUtf8(In(rel)))) << rel;
      }
    }
  }
}

// Python's zipfile records exactly 65,535 entries as 0xFFFF in the end record
// and writes no ZIP64 records.
TEST(ZipReader, SixtyFiveThousandFiveHundredThirtyFiveEntries) {
  auto [source, open_err] = unzip::OpenFileSource(paths::Join(QM_FOREIGN_ZIPS, "python_65535.zip"));
  ASSERT_FALSE(open_err) << open_err.Text();
  // Reader::Open reads from the source; Next fills entry and returns more as false once the
  // directory is done.
  auto [reader, err] = unzip::Reader::Open(*source);
  ASSERT_FALSE(err) << err.Text();
  size_t count = 0;
  std::string readme;
  unzip::Entry entry;
  for (;;) {
    auto [more, next_err] = reader->Next(&entry);
    ASSERT_FALSE(next_err) << next_err.Text();
    if (!more) break;
    ++count;
    if (entry.name == "readme.txt") {
      // The callback may run several times, and each chunk is appended; returning no error lets
      // extraction go on.
      ASSERT_FALSE(reader->Extract(entry, [&readme](std::span<const std::uint8_t> bytes) {
        readme.append(bytes.begin(), bytes.end());
        return base::Error();
      }));
    }
  }
  EXPECT_EQ(count, 65535u);
  EXPECT_EQ(readme, "hello\n");
}

TEST_F(UnzipTest, FilesGetTheRecordedMode) {
  // The check runs only where the platform keeps file modes.
  if (!platform::HasFileModes()) GTEST_SKIP() << "no file modes on this platform";
  const struct {
    Item item;
    fs::perms perms;
  } cases[] = {
      {{.name = "run.sh", .data = "#!", .unix_mode = 0100755}, static_cast<fs::perms>(0755)},
      {{.name = "secret", .data = "s", .unix_mode = 0100640}, static_cast<fs::perms>(0640)},
      {{.name = "setuid", .data = "s", .unix_mode = 0104755}, static_cast<fs::perms>(0755)},
      {{.name = "readonly.txt", .data = "r", .dos_attrs = 0x01}, static_cast<fs::perms>(0444)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.name);
    auto [formed, err] = unzip::Unzip(Archive({c.item}), dest);
    ASSERT_FALSE(err) << err.Text();
    // Masked with perms::all, so only the nine read, write and execute bits are compared.
    EXPECT_EQ(fs::status(paths::FromUtf8(In(c.item.name))).permissions() & fs::perms::all, c.perms);
  }
}

TEST(ZipEntry, ModeNeverLetsOthersWrite) {
  const struct {
    // 3 << 8 puts 3 in the high byte of "version made by", which zip uses for Unix. A Unix mode
    // then sits in the top 16 bits of the external attributes.
    std::uint16_t creator;
    std::uint32_t attrs;
    int want;
  } cases[] = {
      {3 << 8, 0100777u << 16, 0755},  // Unix, world-writable
      {3 << 8, 0100666u << 16, 0644},
      {3 << 8, 0104775u << 16, 0755},  // set-uid, group-writable
      {3 << 8, 0100600u << 16, 0600},
      {3 << 8, 0, 0644},               // Unix without bits: the default
      {0, 0x01, 0444},                 // MS-DOS read-only
      {0, 0x20, 0644},                 // MS-DOS archive bit only
  };
  for (const auto& c : cases) {
    unzip::Entry e;
    e.creator = c.creator;
    e.external_attrs = c.attrs;
    // Group and other write bits are cleared: 0777 gives 0755 and 0666 gives 0644. An empty Unix
    // mode gives 0644, and the DOS read-only bit 0x01 gives 0444.
    EXPECT_EQ(e.Mode(), c.want) << std::oct << c.attrs;
  }
}

}  // namespace
