#include "common/platform/signals.h"

#include <fcntl.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: wake the watcher thread.
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
}

}  // namespace

void WatchTerminationSignals(std::function<bool(Termination)> on_signal) {
  // Close-on-exec: programs the process starts must not hold (or write
  // into) the pipe that wakes the watcher.
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) sigaction(sig, &sa, nullptr);

  std::thread([fn = std::move(on_signal)] {
    char byte = 0;
    // Each signal in turn; reading on keeps the handler's write from blocking.
    for (;;) {
      const ssize_t n = read(g_pipe[0], &byte, 1);
      if (n == 0) return;
      if (n == 1) (void)fn(Termination::kInterrupt);  // a signal not taken has nothing to fall back to
    }
  }).detach();
}

}  // namespace platform
