// The process's command line and its own executable, as UTF-8 text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace platform {

// argv as the operating system delivered it, converted to UTF-8 (on Windows
// the wide command line is read again, since argv there is in the ANSI code page).
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// The full path of the running program's image, from the system
// (/proc/self/exe, GetModuleFileNameW), never from argv[0], which whoever
// starts the program chooses.
std::pair<std::string, base::Error> ExecutablePath();

}  // namespace platform
