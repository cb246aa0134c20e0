/*
 * Tests how the notification message file is located and consumed. MessagePath joins the common
 * folder, a fixed Quillmar subfolder and a name with forward slashes, then cleans "." and ".." in
 * the slash-separated parts while treating backslashes as ordinary characters. ConsumeMessageFile
 * reads the named file under that subfolder, returns its bytes unchanged and deletes it. A later
 * call for the same name fails with empty data, and names that resolve outside the subfolder are
 * neither read nor removed.
 */
#include "quillmarticket/notification.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/base/paths.h"
#include "common/testing/temp_dir.h"

namespace {

using quillmarticket::ConsumeMessageFile;
using quillmarticket::MessagePath;

// Backslashes are not separators, so a trailing "\" stays in front of the added "/". ".." is
// resolved after joining: "/var/lib" with "../../etc/passwd" climbs out of Quillmar and lib and
// ends at "/var/etc/passwd". Keeping the name inside the folder is ConsumeMessageFile's check,
// tested below.
TEST(MessagePath, SlashJoinKeepsBackslashesAndCleansSlashes) {
  struct Case {
    std::string folder, name, want;
  };
  const Case cases[] = {
      {"C:\\ProgramData", "msg.html", "C:\\ProgramData/Quillmar/msg.html"},
      {"C:\\ProgramData\\", "msg.html", "C:\\ProgramData\\/Quillmar/msg.html"},
      {"/var/lib/", "msg.html", "/var/lib/Quillmar/msg.html"},
      {"/var//lib/.", "a.html", "/var/lib/Quillmar/a.html"},
      {"", "msg.html", "Quillmar/msg.html"},  // failed lookup: relative to the working folder
      {"C:\\ProgramData", "", "C:\\ProgramData/Quillmar"},
      {"/var/lib", "../../etc/passwd", "/var/etc/passwd"},
      {"", "", "Quillmar"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessagePath(c.folder, c.name), c.want) << c.folder << " + " << c.name;
  // Empty parts give an empty path, and ".." at the root stays at "/".
  EXPECT_EQ(quillmarticket::SlashJoin({"", ""}), "");
  EXPECT_EQ(quillmarticket::SlashJoin({"/", ".."}), "/");
}

class MessageFile : public ::testing::Test {
 protected:
  // Each test gets a fresh temp folder, and ConsumeMessageFile only looks inside its Quillmar
  // subfolder, so that subfolder is created first.
  void SetUp() override { std::filesystem::create_directories(paths::FromUtf8(Quillmar())); }
  std::string Quillmar() const { return paths::Join(paths::ToUtf8(dir_.path()), "Quillmar"); }
  std::string Write(const std::string& name, const std::string& bytes) {
    return dir_.Write(paths::Join("Quillmar", name), bytes);
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(paths::FromUtf8(path)); }
  testing_support::TempDir dir_;
};

TEST_F(MessageFile, ReadOnceAndRemovedWithBytesUnchanged) {
  // kRaw has an embedded NUL, so its length comes from sizeof minus the terminator rather than
  // from a C-string length. The loop then repeats with an empty file.
  static constexpr char kRaw[] = "<p>caf\xC3\xA9 \xFF\r\n</p>\0tail  ";  // invalid UTF-8 and a NUL too
  const std::string bytes(kRaw, sizeof(kRaw) - 1);
  for (const std::string& content : {bytes, std::string()}) {
    const std::string path = Write("m.html", content);
    auto [data, err] = ConsumeMessageFile(paths::ToUtf8(dir_.path()), "m.html");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(data, content);
    EXPECT_FALSE(Exists(path));
    // A second start finds nothing.
    auto [again, again_err] = ConsumeMessageFile(paths::ToUtf8(dir_.path()), "m.html");
    EXPECT_TRUE(again_err);
    EXPECT_EQ(again, "");
  }
}

TEST_F(MessageFile, AReadOnlyMessageIsStillRemoved) {
  const std::string path = Write("ro.html", "<p>x</p>");
  // Every write permission is removed from the file; consuming it must still return the bytes and
  // delete it.
  std::filesystem::permissions(paths::FromUtf8(path), std::filesystem::perms::owner_write |
                                                          std::filesystem::perms::group_write |
                                                          std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  auto [data, err] = ConsumeMessageFile(paths::ToUtf8(dir_.path()), "ro.html");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(data, "<p>x</p>");
  EXPECT_FALSE(Exists(path));
}

TEST_F(MessageFile, NamesOutsideTheFolderAreNeitherReadNorRemoved) {
  const std::string outside = dir_.Write("keep.html", "x");
  const std::string inside_dir = Quillmar() + "/sub";
  std::filesystem::create_directories(paths::FromUtf8(inside_dir));
  // These names are a parent step, the current folder, an empty name, a climb through a subfolder,
  // a backslash form and a drive-relative form. Each must fail with empty data and leave both the
  // outside file and the subfolder in place.
  for (const std::string name : {"../keep.html", "..", ".", "", "sub/../../keep.html", "..\\keep.html", "c:keep.html"}) {
    auto [data, err] = ConsumeMessageFile(paths::ToUtf8(dir_.path()), name);
    EXPECT_TRUE(err) << name;
    EXPECT_EQ(data, "") << name;
  }
  EXPECT_TRUE(Exists(outside));
  EXPECT_TRUE(Exists(inside_dir));
  // A folder of that name fails the read and stays.
  auto [data, err] = ConsumeMessageFile(paths::ToUtf8(dir_.path()), "sub");
  EXPECT_TRUE(err);
  EXPECT_TRUE(Exists(inside_dir));
}

}  // namespace
