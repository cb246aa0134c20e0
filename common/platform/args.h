// The process's command line as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace platform {

// argv as the operating system delivered it, converted to UTF-8 (on Windows
// the wide command line is read again, since argv there is in the ANSI code page).
std::vector<std::string> CommandLineArgs(int argc, char** argv);

}  // namespace platform
