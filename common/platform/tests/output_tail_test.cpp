// OutputTail keeps exactly the last bytes of what was appended, whatever the
// sizes of the pieces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/output_tail.h"

namespace {

// Every expected string in the table is sized against the capacity of 8 set below, so a case with
// fewer bytes comes back whole.
TEST(OutputTail, KeepsTheLastBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string want;
  };
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  std::vector<std::string> letters;
  // Makes 26 one-byte pieces, so the tail fills through the smallest appends and keeps the last
  // eight letters, "stuvwxyz".
  for (char c : alphabet) letters.emplace_back(1, c);
  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"less than kept", {"abc", "de"}, "abcde"},
      {"exactly kept", {"abcd", "efgh"}, "abcdefgh"},
      {"pieces across the cut", {"abc", "defgh", "ij"}, "cdefghij"},
      {"one piece longer than kept", {"ab", "cdefghijklm"}, "fghijklm"},
      {"a short piece after a long one", {"abcdefghijklm", "xy"}, "hijklmxy"},
      {"many single bytes", letters, "stuvwxyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For "one piece longer than kept", 2 + 11 = 13 bytes arrive and the last 8 are "fghijklm".
    platform::OutputTail tail(8);
    for (const std::string& p : c.pieces) tail.Append(p);
    // Take is called on an rvalue, and the tail is not touched after it.
    EXPECT_EQ(std::move(tail).Take(), c.want);
  }
}

}  // namespace
