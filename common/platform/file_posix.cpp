/*
 * POSIX AppendFile keeps a descriptor opened for appending in its Handle, together with a mutex
 * that every write and the close take. Close sets the descriptor to -1, which later writes report
 * as a closed file. MakeDirs cleans the path, then runs mkdir on each of its prefixes from the top
 * down.
 */
#include "common/platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/paths.h"

namespace platform {

struct AppendFile::Handle {
  std::mutex mu;
  int fd = -1;
};

namespace {

base::Error ErrnoError(const std::string& op, const std::string& path, int err) {
  return base::Error::New(op + " " + path + ": " + std::strerror(err));
}

}  // namespace

AppendFile::AppendFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

// A destructor cannot report; callers that care call Close themselves.
AppendFile::~AppendFile() { (void)Close(); }

std::pair<std::shared_ptr<AppendFile>, base::Error> AppendFile::Open(const std::string& path, int mode) {
  // With O_APPEND each write lands at the current end even when others write too, and O_CLOEXEC
  // keeps the descriptor out of programs this process starts. The mode only applies when the file
  // is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return {nullptr, ErrnoError("open", path, errno)};
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  return {std::shared_ptr<AppendFile>(new AppendFile(std::move(handle), path)), {}};
}

base::Error AppendFile::Write(std::string_view bytes) {
  std::lock_guard lock(handle_->mu);
  if (handle_->fd < 0) return base::Error::New("write " + path_ + ": file already closed");
  // write may take fewer bytes than asked, so the loop carries on after the bytes it took, and it
  // retries when a signal interrupts the call.
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", path_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Error AppendFile::Close() {
  std::lock_guard lock(handle_->mu);
  if (handle_->fd < 0) return {};
  const int rc = ::close(handle_->fd);
  // The descriptor is marked closed before the result is checked, so a failed close is never
  // repeated.
  handle_->fd = -1;
  return rc == 0 ? base::Error() : ErrnoError("close", path_, errno);
}

base::Error MakeDirs(const std::string& path, int mode) {
  const std::string clean = paths::Clean(path);
  // Create each missing folder from the top down, so every one gets the mode.
  for (size_t pos = 1; pos <= clean.size(); ++pos) {
    if (pos != clean.size() && clean[pos] != '/') continue;
    const std::string part = clean.substr(0, pos);
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return ErrnoError("mkdir", part, errno);
    }
  }
  // mkdir also fails with EEXIST when a file sits at the path, so this final stat confirms that a
  // folder is there.
  struct stat st {};
  if (::stat(clean.c_str(), &st) != 0) return ErrnoError("mkdir", clean, errno);
  if (!S_ISDIR(st.st_mode)) return base::Error::New("mkdir " + clean + ": not a directory");
  return {};
}

}  // namespace platform
