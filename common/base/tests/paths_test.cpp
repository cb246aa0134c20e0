#include "common/base/paths.h"

#include <gtest/gtest.h>

namespace {

std::string Native(std::string p) {
  if (std::filesystem::path::preferred_separator == '\\')
    for (char& c : p)
      if (c == '/') c = '\\';
  return p;
}

TEST(Paths, JoinCleans) {
  EXPECT_EQ(paths::Join("/x/HOME/bin", "..", "conf"), Native("/x/HOME/conf"));
  EXPECT_EQ(paths::Join("/x/HOME/bin", "..", "patch", "updateVersion.conf"), Native("/x/HOME/patch/updateVersion.conf"));
  EXPECT_EQ(paths::Join("a/b/", "./c/"), Native("a/b/c"));
  EXPECT_EQ(paths::Clean(""), ".");
  EXPECT_EQ(paths::Clean("/"), Native("/"));
}

TEST(Paths, DirAndAbs) {
  EXPECT_EQ(paths::Dir("tovrin"), ".");
  EXPECT_EQ(paths::Dir("/x/HOME/bin/tovrin"), Native("/x/HOME/bin"));
  auto [abs, err] = paths::Abs("rel/../x");
  ASSERT_FALSE(err);
  EXPECT_TRUE(paths::FromUtf8(abs).is_absolute());
  EXPECT_EQ(paths::FromUtf8(abs).filename(), "x");
}

}  // namespace
