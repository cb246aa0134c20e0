/*
 * Windows FileReader opens the path itself rather than a link's target, shared with readers only.
 * It checks the attributes and type through the open handle before taking the size. ReadAt issues
 * positioned reads of at most 1 GiB each until the request is filled or the file ends.
 */
#include "common/platform/file_reader.h"

#include <windows.h>

#include <algorithm>

#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"

namespace platform {
namespace {

base::Error LastError(const std::string& op, const std::string& path) {
  return base::Error::New(op + " " + path + ": " + ErrorText(GetLastError()));
}

}  // namespace

struct FileReader::Handle {
  ScopedFileHandle file;
};

FileReader::FileReader(std::unique_ptr<Handle> handle, std::string path, std::uint64_t size)
    : handle_(std::move(handle)), path_(std::move(path)), size_(size) {}
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

std::pair<FileReader, base::Error> FileReader::Open(const std::string& path) {
  // Readers only: no writer may hold the file now or open it later, and no
  // rename or delete may take its name while it is open.
  auto handle = std::make_unique<Handle>();
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction as itself, so the attribute check below
  // can refuse it instead of reading its target.
  handle->file.reset(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle->file) return {FileReader(nullptr, path, 0), LastError("open", path)};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle->file.get(), &info)) {
    return {FileReader(nullptr, path, 0), LastError("stat", path)};
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return {FileReader(nullptr, path, 0), base::Error::New("open " + path + ": is a link")};
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return {FileReader(nullptr, path, 0), base::Error::New("read " + path + ": is a directory")};
  }
  // Only FILE_TYPE_DISK passes, which refuses pipes and character devices such as consoles.
  if (GetFileType(handle->file.get()) != FILE_TYPE_DISK) {
    return {FileReader(nullptr, path, 0), base::Error::New("read " + path + ": not a regular file")};
  }
  // The size is split over two 32-bit halves: a high part of 1 and a low part of 0 give 4 GiB.
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {FileReader(std::move(handle), path, size), base::Error()};
}

std::pair<size_t, base::Error> FileReader::ReadAt(std::uint64_t offset, void* buf, size_t size) {
  if (!handle_ || !handle_->file) return {0, base::Error::New("read " + path_ + ": file not open")};
  auto* out = static_cast<std::uint8_t*>(buf);
  size_t got = 0;
  while (got < size) {
    // The offset travels with each read, so no read depends on an earlier one.
    const std::uint64_t at = offset + got;
    // On a handle opened without overlapped I/O, the OVERLAPPED only supplies the offset, and the
    // call still waits for the read to complete.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    // ReadFile's count is a DWORD, so each call asks for at most 1 GiB. A 3 GiB request takes
    // three passes.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - got, 0x40000000));
    DWORD n = 0;
    if (!::ReadFile(handle_->file.get(), out + got, chunk, &n, &where)) {
      // A read starting past the end fails with ERROR_HANDLE_EOF, which ends the loop like a zero
      // count rather than counting as an error.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return {got, LastError("read", path_)};
    }
    if (n == 0) break;
    got += n;
  }
  return {got, base::Error()};
}

}  // namespace platform
