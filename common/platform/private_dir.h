// Folders that only the updater's own account and the administrators can
// change: what a program running as root / SYSTEM may execute from.
#pragma once

#include <string>

#include "common/base/error.h"

namespace platform {

// Creates path as a new folder (its parent must exist) that only this
// process's account and the administrators may open: mode 0700 on POSIX, a
// protected access list for SYSTEM and Administrators on Windows. Something
// already at path is an error: a folder made by someone else is never reused.
base::Error MakePrivateDir(const std::string& path);

// No error when path is a real folder that only this process's account (root,
// SYSTEM) and the administrators may write, and neither it nor any folder on
// the way to it is a symbolic link, junction or other reparse point. The
// error says which of these fails.
base::Error CheckTrustedDir(const std::string& path);

}  // namespace platform
