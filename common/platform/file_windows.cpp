/*
 * Windows AppendFile keeps a handle opened with append-only access in its Handle, together with a
 * mutex that every write and the close take. Writes go out in chunks of at most 1 GiB, and Close
 * marks the handle invalid so later writes report a closed file. MakeDirs relies on
 * std::filesystem and ignores the mode, since the platform has no permission bits.
 */
#include "common/platform/file.h"

#include <windows.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/base/paths.h"
#include "common/platform/wide.h"

namespace platform {

struct AppendFile::Handle {
  std::mutex mu;
  HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

base::Error LastError(const std::string& op, const std::string& path) {
  return base::Error::New(op + " " + path + ": " + ErrorText(GetLastError()));
}

}  // namespace

AppendFile::AppendFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

// A destructor cannot report; callers that care call Close themselves.
AppendFile::~AppendFile() { (void)Close(); }

// OPEN_ALWAYS creates the file when it is missing. Sharing read, write and delete lets other
// processes read, append to, rename or delete the file while it stays open here.
std::pair<std::shared_ptr<AppendFile>, base::Error> AppendFile::Open(const std::string& path, int /*mode*/) {
  // Appending only: every write lands at the end, even with other writers.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, LastError("open", path)};
  auto handle = std::make_unique<Handle>();
  handle->file = h;
  return {std::shared_ptr<AppendFile>(new AppendFile(std::move(handle), path)), {}};
}

base::Error AppendFile::Write(std::string_view bytes) {
  std::lock_guard lock(handle_->mu);
  if (handle_->file == INVALID_HANDLE_VALUE) return base::Error::New("write " + path_ + ": file already closed");
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile's count is a DWORD, so a longer view is written in calls of at most 1 GiB each.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle_->file, bytes.data(), chunk, &written, nullptr)) return LastError("write", path_);
    // Only what was written is dropped, so a partial write carries on from where it stopped.
    bytes.remove_prefix(written);
  }
  return {};
}

base::Error AppendFile::Close() {
  std::lock_guard lock(handle_->mu);
  if (handle_->file == INVALID_HANDLE_VALUE) return {};
  const BOOL ok = CloseHandle(handle_->file);
  // The handle is marked invalid even when CloseHandle fails, so it is never closed twice.
  handle_->file = INVALID_HANDLE_VALUE;
  return ok ? base::Error() : LastError("close", path_);
}

base::Error MakeDirs(const std::string& path, int /*mode*/) {
  std::error_code ec;
  const auto p = paths::FromUtf8(path);
  std::filesystem::create_directories(p, ec);
  if (ec) return base::Error::New("mkdir " + path + ": " + ec.message());
  // This check confirms that a folder now stands at the path, whatever create_directories made of
  // an entry that was already there.
  if (!std::filesystem::is_directory(p, ec)) return base::Error::New("mkdir " + path + ": not a directory");
  return {};
}

}  // namespace platform
