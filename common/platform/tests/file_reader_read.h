// Reading a held file in the file reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/platform/file_reader.h"

namespace testing_support {

// Up to size bytes at offset; a read error fails the test.
inline std::string ReadAt(platform::FileReader& file, std::uint64_t offset, size_t size) {
  std::string buf(size, '\0');
  auto [got, err] = file.ReadAt(offset, buf.data(), size);
  EXPECT_FALSE(err) << err.Text();
  buf.resize(got);
  return buf;
}

}  // namespace testing_support
