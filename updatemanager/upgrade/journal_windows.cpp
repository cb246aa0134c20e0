/*
 * Windows form of the atomic write. The text goes to path.tmp through a handle opened with no
 * sharing and CREATE_ALWAYS, and is flushed. The handle closes when the inner block ends, and only
 * then does MoveFileExW replace the target with write-through.
 */
#include <windows.h>

#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "updatemanager/upgrade/journal.h"

namespace upgrade {
namespace {

base::Error LastError(const std::string& what) {
  return base::Error::New(what + ": " + platform::ErrorText(GetLastError()));
}

}  // namespace

base::Error WriteFileAtomically(const std::string& path, std::string_view text) {
  const std::wstring target = platform::Widen(path);
  const std::wstring temp = target + L".tmp";
  {
    platform::ScopedFileHandle file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return LastError("open " + path + ".tmp");
    DWORD written = 0;
    // A write that stores fewer bytes than given counts as a failure, just as a failed call does.
    if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
      return LastError("write " + path + ".tmp");
    }
    if (!FlushFileBuffers(file.get())) return LastError("flush " + path + ".tmp");
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastError("rename " + path + ".tmp");
  }
  return {};
}

}  // namespace upgrade
