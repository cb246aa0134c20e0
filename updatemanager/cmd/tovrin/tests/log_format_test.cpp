#include "updatemanager/cmd/tovrin/log_format.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

TEST(PlainFormatter, UtcTimestampBlankMessage) {
  tovrin::PlainFormatter f;
  // 14:07:09 at UTC+05:30 on 5 March 2024 is 08:37:09 UTC.
  const auto t = sys_days{March / 5 / 2024} + 14h + 7min + 9s - (5h + 30min);
  EXPECT_EQ(f.Format({logging::Level::kInfo, t, "I! calling runAgent "}), "2024-03-05 08:37:09 I! calling runAgent \n");
  // A message ending in a line break leaves an empty line behind it.
  EXPECT_EQ(f.Format({logging::Level::kDebug, t, "x\n"}), "2024-03-05 08:37:09 x\n\n");
}

}  // namespace
