/*
 * Checks unzip::IsUnsafeWindowsName against a table of names and expected verdicts, printing the
 * name on any mismatch. Names that only resemble device names ("COM10", "LPT", "nullable.dll") or
 * hold "..", "./" or a trailing slash pass this check. Absolute, drive and stream names, device
 * names with or without extension, components ending in a dot or space, forbidden characters and
 * invalid UTF-8 are unsafe.
 */
#include "updatemanager/unzip/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IsUnsafeWindowsName, Table) {
  const struct {
    std::string name;
    bool unsafe;
  } cases[] = {
      {"bin/installer.exe", false},
      {"a/../b.txt", false},
      {"./x", false},
      {"console/x.txt", false},
      {"COM10", false},
      {"LPT", false},
      {"nullable.dll", false},
      {"d\xC3\xA9j\xC3\xA0/vu.txt", false},  // UTF-8 é, à
      {"bin/", false},
      {"/abs.txt", true},
      {"\\abs.txt", true},
      {"//server/share/x", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\.\\pipe\\x", true},
      {"C:/x", true},
      {"C:x", true},
      {"file.txt:stream", true},
      {"CON", true},
      {"con.txt", true},
      {"sub/Nul", true},
      {"aux .log", true},
      {"COM1", true},
      {"lpt9.dat", true},
      {"COM\xC2\xB9", true},
      {"CONOUT$", true},
      {"dots./x", true},
      {"blank /x", true},
      {"...", true},
      {".. ", true},
      {"what?.txt", true},
      {"tab\there", true},
      {"caf\xE9.txt", true},   // Latin-1, not UTF-8
      {"\xC0\xAF", true},      // overlong '/'
      {"\xED\xA0\x80", true},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unzip::IsUnsafeWindowsName(c.name), c.unsafe) << c.name;
  }
}

}  // namespace
