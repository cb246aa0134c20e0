/*
 * On POSIX, each setting is an octal mode string applied with chmod. Private access means the mode
 * is exactly 0700.
 */
#include "common/testing/folder_access.h"

#include <sys/stat.h>

namespace testing_support {

std::vector<FolderAccess> FolderAccessCases() {
  // Others can write when the group or other write bit is set: 0775 through the group, 0757
  // through others, and 01777 sticky but writable by all.
  return {{"0755", false}, {"0700", false}, {"0775", true}, {"0757", true}, {"0777", true}, {"01777", true}};
}

base::Error SetFolderAccess(const std::filesystem::path& folder, const FolderAccess& access) {
  // Read as base 8, so "01777" keeps the sticky bit. std::stoul throws on text with no digits.
  const mode_t mode = static_cast<mode_t>(std::stoul(access.setting, nullptr, 8));
  if (chmod(folder.c_str(), mode) != 0) return base::Error::New("chmod " + folder.string() + " failed");
  return {};
}

base::Error MakeWritableByOthers(const std::filesystem::path& folder) { return SetFolderAccess(folder, {"0777", true}); }

bool HasPrivateAccess(const std::filesystem::path& folder) {
  struct stat st {};
  // The 07777 mask keeps the setuid, setgid and sticky bits, so 01700 or 02700 is not private.
  return stat(folder.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700;
}

bool ShowsAccessGivenAtCreation() { return true; }

bool CanLinkFolders() { return true; }

}  // namespace testing_support
