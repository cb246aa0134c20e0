#include <spawn.h>

#include <string>

#include "tools/sleeper/leave_child.h"

extern char** environ;

long StartWaitingCopy(long seconds) {
  std::string self = "/proc/self/exe";
  std::string arg = std::to_string(seconds);
  char* argv[] = {self.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn keeps every descriptor that is not close-on-exec, the
  // standard ones included.
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}
