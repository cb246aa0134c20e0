/*
 * POSIX FileReader opens the path without following a final link and without blocking. It then
 * checks, through the descriptor it holds, that this is a regular file, and records its size.
 * ReadAt uses pread at explicit offsets, so reads share no file position and need no lock.
 */
#include "common/platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/platform/scoped_fd_posix.h"

namespace platform {
namespace {

base::Error ErrnoError(const std::string& op, const std::string& path, int err) {
  return base::Error::New(op + " " + path + ": " + std::strerror(err));
}

}  // namespace

struct FileReader::Handle {
  ScopedFd fd;
};

FileReader::FileReader(std::unique_ptr<Handle> handle, std::string path, std::uint64_t size)
    : handle_(std::move(handle)), path_(std::move(path)), size_(size) {}
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

std::pair<FileReader, base::Error> FileReader::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO put at path must not hold the open; it is refused below.
  auto handle = std::make_unique<Handle>();
  // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link, and
  // that case is reported as a link below.
  handle->fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!handle->fd) {
    const int err = errno;
    if (err == ELOOP) return {FileReader(nullptr, path, 0), base::Error::New("open " + path + ": is a link")};
    return {FileReader(nullptr, path, 0), ErrnoError("open", path, err)};
  }
  struct stat st {};
  // fstat on the open descriptor checks the very file that will be read, not whatever sits at path
  // later.
  if (::fstat(handle->fd.get(), &st) != 0) return {FileReader(nullptr, path, 0), ErrnoError("stat", path, errno)};
  if (S_ISDIR(st.st_mode)) return {FileReader(nullptr, path, 0), base::Error::New("read " + path + ": is a directory")};
  if (!S_ISREG(st.st_mode)) {
    return {FileReader(nullptr, path, 0), base::Error::New("read " + path + ": not a regular file")};
  }
  // The size is taken once, here, so later growth or shrinking of the file is not reflected in
  // Size().
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  return {FileReader(std::move(handle), path, size), base::Error()};
}

std::pair<size_t, base::Error> FileReader::ReadAt(std::uint64_t offset, void* buf, size_t size) {
  // A reader returned with a failed Open carries a null handle and lands here.
  if (!handle_ || !handle_->fd) return {0, base::Error::New("read " + path_ + ": file not open")};
  auto* out = static_cast<std::uint8_t*>(buf);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(handle_->fd.get(), out + got, size - got, static_cast<off_t>(offset + got));
    // pread returns 0 at the end of the file, which ends the loop with a short count.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // The bytes already read are returned along with the error.
      return {got, ErrnoError("read", path_, errno)};
    }
    got += static_cast<size_t>(n);
  }
  return {got, base::Error()};
}

}  // namespace platform
