// Interrupt and termination notifications of the process.
#pragma once

#include <functional>

namespace platform {

// Registers for interrupt (Ctrl+C, Ctrl+Break), hang-up and termination
// (console close, log-off, shutdown; SIGINT, SIGHUP, SIGTERM on POSIX).
// The first such event calls on_signal once, from a thread of its own;
// later ones are swallowed. While registered, an interrupt no longer ends
// the process by itself. Call once per process.
void WatchTerminationSignals(std::function<void()> on_signal);

}  // namespace platform
