// The Windows command line of a program and its arguments.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Quotes one argument so that the C runtime's and CommandLineToArgvW's
// parsing give it back unchanged: blanks, tabs, quotes, backslashes before a
// quote or at the end, and the empty argument all survive.
std::string QuoteArgument(const std::string& arg);

// The program (quoted when it holds a blank; a file name holds no quote)
// followed by each argument quoted as above.
std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
