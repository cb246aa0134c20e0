// A process that only waits: copied under the agent's and the window
// program's names, it gives the process listing and killing something real
// to find.
//
//   sleeper [SECONDS]                 waits SECONDS (default 300), exits 0
//   sleeper --leave-child [SECONDS]   starts a copy of itself that inherits
//                                     its standard output and waits SECONDS,
//                                     prints that copy's pid and exits 0 at
//                                     once: a program that leaves a process
//                                     behind holding its caller's pipe
//   sleeper --with-child [SECONDS]    the same, but then waits SECONDS
//                                     itself: a program that runs on with
//                                     a process it started
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/sleeper/leave_child.h"

int main(int argc, char** argv) {
  const bool leave = argc > 1 && std::strcmp(argv[1], "--leave-child") == 0;
  const bool with = argc > 1 && std::strcmp(argv[1], "--with-child") == 0;
  const int first = leave || with ? 2 : 1;
  const long seconds = argc > first ? std::strtol(argv[first], nullptr, 10) : 300;
  if (leave || with) {
    const long pid = StartWaitingCopy(seconds);
    if (pid < 0) return 1;
    std::printf("%ld\n", pid);
    std::fflush(stdout);
    if (leave) return 0;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
