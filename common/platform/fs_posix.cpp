#include "common/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

bool IsFolderRefusal(int err) { return err == EISDIR || err == EPERM; }

// The names in the open folder dir, without "." and "..".
std::pair<std::vector<std::string>, base::Error> NamesIn(int dir, const std::string& path) {
  // fdopendir owns the descriptor it is given.
  const int own = ::dup(dir);
  DIR* d = own < 0 ? nullptr : ::fdopendir(own);
  if (d == nullptr) {
    const int err = errno;
    if (own >= 0) ::close(own);
    return {{}, ErrnoError("open", path, err)};
  }
  std::vector<std::string> names;
  base::Error err;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) err = ErrnoError("readdir", path, errno);
      break;
    }
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return {std::move(names), err};
}

// Empties the open folder dir (shown as path) through descriptors alone:
// each entry is unlinked where it is, and a folder is opened relative to
// its parent without following a link. A folder swapped for a link while
// this runs is unlinked as the link it now is.
base::Error RemoveBelow(int dir, const std::string& path) {
  auto [names, list_err] = NamesIn(dir, path);
  if (list_err) return list_err;
  for (const std::string& name : names) {
    const std::string child_path = path + "/" + name;
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (!IsFolderRefusal(errno)) return ErrnoError("remove", child_path, errno);
    ScopedFd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      if (errno == ENOENT) continue;
      return ErrnoError("remove", child_path, errno);
    }
    if (base::Error err = RemoveBelow(child.get(), child_path)) return err;
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return ErrnoError("remove", child_path, errno);
    }
  }
  return {};
}

base::Error RemoveTree(const std::string& path) {
  // A file or a link goes at once, the link itself.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (!IsFolderRefusal(errno)) return ErrnoError("remove", path, errno);
  ScopedFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno == ENOENT ? base::Error() : ErrnoError("remove", path, errno);
  if (base::Error err = RemoveBelow(dir.get(), path)) return err;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return ErrnoError("remove", path, errno);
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
    DirEntry entry{name, d->d_type == DT_DIR, d->d_type == DT_LNK};
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((path + "/" + name).c_str(), &st) == 0) {
        entry.isDir = S_ISDIR(st.st_mode);
        entry.isLink = S_ISLNK(st.st_mode);
      }
    }
    entries.push_back(std::move(entry));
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

namespace {

// A new file beside dst for the copy, created fresh and never through a
// link: a file or link left there by an earlier cut copy is removed first.
std::pair<ScopedFd, base::Error> CreateBeside(const std::string& temp, const std::string& dst, mode_t mode = 0600) {
  for (int attempt = 0;; ++attempt) {
    ScopedFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out) return {std::move(out), base::Error()};
    if (errno != EEXIST || attempt > 0 || ::unlink(temp.c_str()) != 0) return {ScopedFd(), ErrnoError("open", dst, errno)};
  }
}

// Fills the open temp from in, gives it mode, and makes it durable before it
// may replace anything.
base::Error FillCopy(int in, ScopedFd out, mode_t mode, const std::string& src, const std::string& dst) {
  if (base::Error err = CopyContent(in, out.get(), src, dst)) return err;
  if (::fchmod(out.get(), mode) != 0) return ErrnoError("chmod", dst, errno);
  if (::fsync(out.get()) != 0) return ErrnoError("sync", dst, errno);
  if (::close(out.release()) != 0) return ErrnoError("close", dst, errno);
  return {};
}

}  // namespace

std::string CopyTempName(const std::string& dst) { return dst + ".copying"; }

base::Error CopyFile(const std::string& src, const std::string& dst) {
  // A link is an entry of its own, never a way to some other file's bytes.
  ScopedFd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return ErrnoError("open", src, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return ErrnoError("stat", src, errno);
  if (S_ISDIR(st.st_mode)) return base::Error::New("read " + src + ": is a directory");
  // Read once from start to end: the kernel may read ahead further.
  (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::string temp = CopyTempName(dst);
  auto [out, open_err] = CreateBeside(temp, dst);
  if (open_err) return open_err;
  if (base::Error err = FillCopy(in.get(), std::move(out), st.st_mode & 07777, src, dst)) {
    ::unlink(temp.c_str());
    return err;
  }
  // The one step that changes dst: before it the old file is whole, after
  // it the new one is.
  if (::rename(temp.c_str(), dst.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ErrnoError("rename", temp + " " + dst, err);
  }
  return {};
}

base::Error WriteAtomically(const std::string& path, std::string_view bytes, FileReaders readers) {
  const std::string temp = CopyTempName(path);
  const mode_t mode = readers == FileReaders::kOwnerAndAdministrators ? 0600 : 0644;
  // Created with no more than the final mode, so nobody can open it while
  // it is written.
  auto [out, open_err] = CreateBeside(temp, path, mode);
  if (open_err) return open_err;
  base::Error err = WriteAll(out.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), path);
  if (!err && ::fchmod(out.get(), mode) != 0) err = ErrnoError("chmod", path, errno);
  if (!err && ::fsync(out.get()) != 0) err = ErrnoError("sync", path, errno);
  if (!err && ::close(out.release()) != 0) err = ErrnoError("close", path, errno);
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = ErrnoError("rename", temp + " " + path, errno);
  if (err) ::unlink(temp.c_str());
  return err;
}

std::pair<std::uint64_t, base::Error> FreeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return {0, ErrnoError("statfs", path, errno)};
  // The blocks left to unprivileged users: what a copy can count on even
  // when it runs as root, since the reserve is for the system.
  return {static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize, {}};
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
