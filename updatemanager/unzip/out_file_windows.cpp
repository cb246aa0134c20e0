/*
 * Windows counterpart of the POSIX writer: Handle owns a HANDLE from CreateFileW and closes it
 * unless it is invalid. Create widens the UTF-8 path, creates or overwrites the file and ignores
 * mode. Its errors carry the text for GetLastError. Write hands data to WriteFile in bounded
 * chunks until the span is empty. Close invalidates the handle even when closing fails, so nothing
 * closes it twice, and HasFileModes reports false here.
 */
#include <windows.h>

#include <algorithm>

#include "common/platform/wide.h"
#include "updatemanager/unzip/out_file.h"

namespace unzip {

struct OutFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

namespace {

base::Error LastError(const char* op, const std::string& path) {
  return base::Error::New(std::string(op) + " " + path + ": " + platform::ErrorText(GetLastError()));
}

}  // namespace

OutFile::OutFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}
OutFile::OutFile(OutFile&&) noexcept = default;
OutFile& OutFile::operator=(OutFile&&) noexcept = default;
OutFile::~OutFile() = default;

std::pair<OutFile, base::Error> OutFile::Create(const std::string& path, int /*mode*/) {
  auto handle = std::make_unique<Handle>();
  // FILE_SHARE_READ lets others read the file while it is being written; CREATE_ALWAYS truncates a
  // file that already exists.
  handle->file = CreateFileW(platform::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) return {OutFile(nullptr, path), LastError("open", path)};
  return {OutFile(std::move(handle), path), base::Error()};
}

base::Error OutFile::Write(std::span<const std::uint8_t> bytes) {
  if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) {
    return base::Error::New("write " + path_ + ": file already closed");
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a DWORD length, so each call is capped at 0x40000000 bytes (2^30); a 3 GiB
    // span needs at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 0x40000000));
    if (!WriteFile(handle_->file, bytes.data(), chunk, &written, nullptr)) return LastError("write", path_);
    // Advances by the bytes actually written, which may be fewer than chunk.
    bytes = bytes.subspan(written);
  }
  return {};
}

base::Error OutFile::Close() {
  if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) return {};
  const BOOL ok = CloseHandle(handle_->file);
  handle_->file = INVALID_HANDLE_VALUE;
  return ok ? base::Error() : LastError("close", path_);
}

bool HasFileModes() { return false; }

}  // namespace unzip
