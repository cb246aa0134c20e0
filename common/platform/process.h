// Processes: the list of running processes with their executable names, and
// child processes run to completion with their combined output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// The full path of one of the operating system's own programs ("cmd.exe"):
// on Windows in the system folder, so a program of that name in the
// caller's own or current folder is never the one started. Elsewhere the
// name as given.
std::string SystemProgram(const std::string& name);

// From now on, libraries the process loads by name come from the system
// folder only, never from the program's own folder (Windows; nothing
// elsewhere).
void LoadLibrariesFromSystemFolderOnly();

// How much of a program's output RunCommand keeps: the end, where the
// reason for a failure is written.
inline constexpr std::size_t kCommandOutputKept = 64 * 1024;

struct CommandResult {
  // The exit code, or -1 when the program never ran, was ended by a signal
  // or was ended at its time limit.
  int exitCode = -1;
  // Standard output and standard error, interleaved as written; only the
  // last kCommandOutputKept bytes.
  std::string output;
  // Absent exactly when the program ran and exited with code 0; otherwise
  // why not ("exit status 3", "timed out after 30m0s", or why it could not
  // be started).
  base::Error err;
  // The program was still running at its time limit and was ended.
  bool timedOut = false;
};

// Runs program with each argument passed as one item (on Windows quoted by
// the command-line rules, so blanks and quotes survive) and waits for it to
// end. Past timeLimit the program and every process it started are ended (a
// job object on Windows, a process group on POSIX). Once the program has
// ended, its output is read for at most one more second, so a process it
// left running with the pipe inherited cannot hold the call.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::nanoseconds> timeLimit = std::nullopt);

}  // namespace platform
