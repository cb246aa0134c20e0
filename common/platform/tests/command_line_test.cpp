// Quoting of Windows command lines: each row is an argument and the text
// that the C runtime parses back into exactly that argument.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/command_line.h"

namespace {

TEST(CommandLine, QuotesWhatTheParserWouldSplitOrEat) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
      {"two\\\\\" x", "\"two\\\\\\\\\\\" x\""},
      {"back\\slash", "back\\slash"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(platform::QuoteArgument(arg), quoted) << arg;
}

TEST(CommandLine, ProgramIsEnclosedNotEscaped) {
  EXPECT_EQ(platform::BuildCommandLine("cmd", {"/C", "taskkill /f /pid 12"}), "cmd /C \"taskkill /f /pid 12\"");
  EXPECT_EQ(platform::BuildCommandLine("C:\\Quill Mar\\bin\\installer.exe", {"--intallType=preupgrade"}),
            "\"C:\\Quill Mar\\bin\\installer.exe\" --intallType=preupgrade");
}

}  // namespace
