/*
 * Writes one extracted file through a POSIX file descriptor owned by Handle, whose destructor
 * closes it if it is still open. Create opens or truncates the path with the given mode and
 * returns the OutFile together with an error. On failure the OutFile holds no handle, so a later
 * Write reports it as closed. Write loops until every byte is out, and Close gives the descriptor
 * up once.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updatemanager/unzip/out_file.h"

namespace unzip {

struct OutFile::Handle {
  int fd = -1;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

base::Error ErrnoError(const char* op, const std::string& path, int err) {
  return base::Error::New(std::string(op) + " " + path + ": " + std::strerror(err));
}

}  // namespace

OutFile::OutFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}
OutFile::OutFile(OutFile&&) noexcept = default;
OutFile& OutFile::operator=(OutFile&&) noexcept = default;
OutFile::~OutFile() = default;

std::pair<OutFile, base::Error> OutFile::Create(const std::string& path, int mode) {
  auto handle = std::make_unique<Handle>();
  // O_CLOEXEC keeps the descriptor out of programs started by exec; the mode applies only when the
  // file is newly created.
  handle->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (handle->fd < 0) return {OutFile(nullptr, path), ErrnoError("open", path, errno)};
  return {OutFile(std::move(handle), path), base::Error()};
}

base::Error OutFile::Write(std::span<const std::uint8_t> bytes) {
  if (!handle_ || handle_->fd < 0) return base::Error::New("write " + path_ + ": file already closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", path_, errno);
    }
    // ::write may take fewer bytes than asked, so the span is advanced by n and the loop resumes
    // after the part written.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

base::Error OutFile::Close() {
  if (!handle_ || handle_->fd < 0) return {};
  const int rc = ::close(handle_->fd);
  // The descriptor is marked closed even when close fails, so neither a second Close nor the
  // Handle destructor closes it again.
  handle_->fd = -1;
  return rc == 0 ? base::Error() : ErrnoError("close", path_, errno);
}

bool HasFileModes() { return true; }

}  // namespace unzip
