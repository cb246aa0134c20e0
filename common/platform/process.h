// Processes: the list of running processes with their executable names, and
// child processes run to completion with their combined output.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  // The executable's file name as the system reports it ("quillmar.exe" on
  // Windows, the name of /proc/PID/exe on Linux); empty when nameErr is set.
  std::string exeName;
  base::Error nameErr;
};

// Every process of the machine. Error when the list itself is unavailable.
std::pair<std::vector<ProcessInfo>, base::Error> ListProcesses();

struct CommandResult {
  // The exit code, or -1 when the program never ran.
  int exitCode = -1;
  // Standard output and standard error, interleaved as written.
  std::string output;
  // Absent exactly when the program ran and exited with code 0; otherwise
  // why not ("exit status 3", or why it could not be started).
  base::Error err;
};

// Runs program with each argument passed as one item (on Windows quoted by
// the command-line rules, so blanks and quotes survive) and waits for it to
// end, with no time limit. Once it has ended, its output is read for at most
// one more second, so a process it left running with the pipe inherited
// cannot hold the call.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
