#include "common/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/base/paths.h"
#include "common/platform/scoped_fd_posix.h"

namespace platform {
namespace {

base::Error ErrnoError(const std::string& op, const std::string& path, int err) {
  return base::Error::New(op + " " + path + ": " + std::strerror(err));
}

base::Error WriteAll(int fd, const std::uint8_t* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Copies the rest of in to out through a buffer; for file systems where the
// kernel cannot copy between the two.
base::Error CopyThroughBuffer(int in, int out, const std::string& src, const std::string& dst) {
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read", src, errno);
    }
    if (base::Error err = WriteAll(out, buf.data(), static_cast<size_t>(n), dst)) return err;
  }
}

base::Error CopyContent(int in, int out, const std::string& src, const std::string& dst) {
#ifdef __linux__
  // The kernel streams the bytes without a round trip through user space.
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return ErrnoError("copy", src + " to " + dst, errno);
  }
#endif
  return CopyThroughBuffer(in, out, src, dst);
}

base::Error RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? base::Error() : ErrnoError("remove", path, errno);
  if (S_ISDIR(st.st_mode)) {
    auto [entries, err] = ReadDir(path);
    if (err) return err;
    for (const DirEntry& e : entries) {
      if (base::Error child_err = RemoveTree(path + "/" + e.name)) return child_err;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return ErrnoError("remove", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoError("remove", path, errno);
  return {};
}

}  // namespace

std::pair<std::optional<FileStat>, base::Error> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {std::nullopt, {}};
    return {std::nullopt, ErrnoError("stat", path, errno)};
  }
  FileStat out;
  out.isDir = S_ISDIR(st.st_mode);
  out.modTime = static_cast<std::int64_t>(st.st_mtime);
  out.mode = static_cast<int>(st.st_mode & 07777);
  out.size = static_cast<std::uint64_t>(st.st_size);
  return {out, {}};
}

std::pair<std::vector<DirEntry>, base::Error> ReadDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return {{}, ErrnoError("open", path, errno)};
  std::vector<DirEntry> entries;
  base::Error err;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) err = ErrnoError("readdir", path, errno);
      break;
    }
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
      struct stat st {};
      is_dir = ::stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, is_dir});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return {std::move(entries), err};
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
  struct stat st {};
  if (::stat(clean.c_str(), &st) != 0) return ErrnoError("mkdir", clean, errno);
  if (!S_ISDIR(st.st_mode)) return base::Error::New("mkdir " + clean + ": not a directory");
  return {};
}

base::Error CopyFile(const std::string& src, const std::string& dst) {
  ScopedFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return ErrnoError("open", src, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return ErrnoError("stat", src, errno);
  if (S_ISDIR(st.st_mode)) return base::Error::New("read " + src + ": is a directory");
  // Read once from start to end: the kernel may read ahead further.
  (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  ScopedFd out(::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return ErrnoError("open", dst, errno);
  if (base::Error err = CopyContent(in.get(), out.get(), src, dst)) return err;
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return ErrnoError("chmod", dst, errno);
  if (::close(out.release()) != 0) return ErrnoError("close", dst, errno);
  return {};
}

base::Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoError("rename", from + " " + to, errno);
  return {};
}

base::Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int unlink_err = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // A folder's own error says more than "is a directory" from unlink.
  return ErrnoError("remove", path, errno == ENOTDIR ? unlink_err : errno);
}

base::Error RemoveAll(const std::string& path) { return RemoveTree(path); }

base::Error Chmod(const std::string& path, int mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return ErrnoError("chmod", path, errno);
  return {};
}

bool HasFileModes() { return true; }

struct WriteFile::Handle {
  ScopedFd fd;
};

WriteFile::WriteFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}
WriteFile::WriteFile(WriteFile&&) noexcept = default;
WriteFile& WriteFile::operator=(WriteFile&&) noexcept = default;
WriteFile::~WriteFile() = default;

std::pair<WriteFile, base::Error> WriteFile::Open(const std::string& path, Mode how, int mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how == Mode::kAppend ? O_APPEND : O_TRUNC);
  auto handle = std::make_unique<Handle>();
  handle->fd.reset(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
  if (!handle->fd) return {WriteFile(nullptr, path), ErrnoError("open", path, errno)};
  return {WriteFile(std::move(handle), path), base::Error()};
}

base::Error WriteFile::Write(std::span<const std::uint8_t> bytes) {
  if (!handle_ || !handle_->fd) return base::Error::New("write " + path_ + ": file already closed");
  return WriteAll(handle_->fd.get(), bytes.data(), bytes.size(), path_);
}

base::Error WriteFile::Close() {
  if (!handle_ || !handle_->fd) return {};
  const int rc = ::close(handle_->fd.release());
  return rc == 0 ? base::Error() : ErrnoError("close", path_, errno);
}

}  // namespace platform
