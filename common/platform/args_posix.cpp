/*
 * POSIX side of the command-line helpers: argv is copied as given, and the executable's path is
 * read from the /proc/self/exe link.
 */
#include "common/platform/args.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::pair<std::string, base::Error> ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return {"", base::Error::New(std::string("readlink /proc/self/exe: ") + std::strerror(errno))};
  // readlink adds no terminator and does not report a cut, so a result that fills the whole
  // 4096-byte buffer may be cut and is refused.
  if (static_cast<std::size_t>(n) >= path.size()) return {"", base::Error::New("readlink /proc/self/exe: path too long")};
  path.resize(static_cast<std::size_t>(n));
  return {path, {}};
}

}  // namespace platform
