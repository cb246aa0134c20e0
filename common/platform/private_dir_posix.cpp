/*
 * Creates folders with mode 0700 and checks a folder path. The path must be absolute, and no
 * prefix of it may be a symbolic link or anything but a folder. The folder itself must be owned by
 * root or this user, and not writable by group or others.
 */
#include "common/platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base/paths.h"

namespace platform {
namespace {

base::Error Refused(const std::string& path, const std::string& why) {
  return base::Error::New("untrusted folder " + path + ": " + why);
}

}  // namespace

base::Error MakePrivateDir(const std::string& path) {
  const std::string clean = paths::Clean(path);
  // mkdir fails when anything already exists at the path, so an existing folder is refused.
  if (::mkdir(clean.c_str(), 0700) != 0) return base::Error::New("mkdir " + clean + ": " + std::strerror(errno));
  // The umask can only take bits away; the check below covers the rest.
  return CheckTrustedDir(clean);
}

base::Error CheckTrustedDir(const std::string& path) {
  const std::string clean = paths::Clean(path);
  if (clean.empty() || clean[0] != '/') return Refused(clean, "not an absolute path");
  struct stat st {};
  // Each slash ends a prefix, which lstat checks without following links: /a/b checks /a, then
  // /a/b.
  for (size_t pos = 1; pos <= clean.size(); ++pos) {
    if (pos != clean.size() && clean[pos] != '/') continue;
    const std::string part = clean.substr(0, pos);
    if (::lstat(part.c_str(), &st) != 0) return Refused(part, std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return Refused(clean, part + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return Refused(clean, part + " is not a folder");
  }
  // st still holds the last prefix checked, the folder itself.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return Refused(clean, "owned by another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Refused(clean, "other users can write to it");
  return {};
}

}  // namespace platform
