// The running program's own image, as the system knows it.
#include <filesystem>

#include <gtest/gtest.h>

#include "common/base/paths.h"
#include "common/platform/args.h"

namespace {

namespace fs = std::filesystem;

TEST(ExecutablePath, IsTheFullPathOfThisTestProgram) {
  auto [path, err] = platform::ExecutablePath();
  ASSERT_FALSE(err) << err.Text();
  const fs::path image = paths::FromUtf8(path);
  EXPECT_TRUE(image.is_absolute()) << path;
  EXPECT_EQ(image.stem(), "qm_platform_tests") << path;
  EXPECT_TRUE(fs::is_regular_file(image)) << path;
}

}  // namespace
