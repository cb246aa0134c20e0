// Folder access settings for tests of folders the updater must trust: who
// may change a folder, set and read in each platform's own terms.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace testing_support {

// One access setting in the platform's notation (a permission mode in octal
// on POSIX, a security descriptor string on Windows) and whether users other
// than the owner and the administrators may then change the folder.
struct FolderAccess {
  std::string setting;
  bool othersCanWrite;
};

// The settings worth checking on this platform.
std::vector<FolderAccess> FolderAccessCases();

base::Error SetFolderAccess(const std::filesystem::path& folder, const FolderAccess& access);

// Lets every user change what is in folder (and, inherited, below it).
base::Error MakeWritableByOthers(const std::filesystem::path& folder);

// True when folder carries exactly the access of a folder made private for
// the updater: its owner alone on POSIX, the system and administrators alone
// on Windows.
bool HasPrivateAccess(const std::filesystem::path& folder);

// Whether a folder shows the access it was made with. Wine, which runs the
// Windows tests, ignores the access list given to CreateDirectoryW.
bool ShowsAccessGivenAtCreation();

// Whether a test can make a link to a folder here (a junction under Windows
// needs rights Wine does not model).
bool CanLinkFolders();

}  // namespace testing_support
