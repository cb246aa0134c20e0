/*
 * On Windows, a hold creates the file and keeps it open for writing, sharing read and write. The
 * handle lives in writer_, which closes it with CloseHandle when the hold is destroyed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "common/testing/file_hold.h"

namespace testing_support {

ReaderHold::ReaderHold(const std::filesystem::path& path) {
  // CREATE_NEW fails when the path already exists, so the hold must come before anything is
  // written there.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  // Only a valid handle is stored, so CloseHandle is never given INVALID_HANDLE_VALUE.
  if (writer != INVALID_HANDLE_VALUE) writer_.reset(writer, CloseHandle);
}

bool OpenFileKeepsItsPath() { return true; }

}  // namespace testing_support
