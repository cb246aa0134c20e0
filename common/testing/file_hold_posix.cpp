/*
 * On POSIX, a hold is a symbolic link at the path to an empty sibling file named with
 * ".elsewhere". writer_ stays empty, so destroying the hold releases nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "common/testing/file_hold.h"

namespace testing_support {

ReaderHold::ReaderHold(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  target += ".elsewhere";
  std::ofstream(target, std::ios::binary) << "";
  std::error_code err;
  // A failure to link is recorded as a test failure and the constructor carries on.
  std::filesystem::create_symlink(target, path, err);
  EXPECT_FALSE(err) << "link " << path << ": " << err.message();
}

bool OpenFileKeepsItsPath() { return false; }

}  // namespace testing_support
