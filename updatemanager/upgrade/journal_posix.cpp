#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base/paths.h"
#include "updatemanager/upgrade/journal.h"

namespace upgrade {
namespace {

base::Error Errno(const std::string& what) { return base::Error::New(what + ": " + std::strerror(errno)); }

}  // namespace

base::Error WriteFileAtomically(const std::string& path, std::string_view text) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Errno("open " + temp);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      base::Error err = Errno("write " + temp);
      ::close(fd);
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    base::Error err = Errno("fsync " + temp);
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return Errno("close " + temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return Errno("rename " + temp);
  // The rename itself lasts only once the folder's entry is on the disk.
  const int dir = ::open(paths::Dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);  // some file systems refuse it on folders; the rename stands either way
    ::close(dir);
  }
  return {};
}

}  // namespace upgrade
