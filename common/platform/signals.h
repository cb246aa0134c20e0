// Interrupt and termination notifications of the process.
#pragma once

#include <functional>

namespace platform {

// What a termination notification says happened.
enum class Termination {
  kInterrupt,  // Ctrl+C, Ctrl+Break, the console closed; SIGINT, SIGHUP, SIGTERM on POSIX
  kLogoff,     // a user logs off (Windows; a service hears of every user's log-off)
  kShutdown,   // the machine shuts down (Windows)
};

// Registers for interrupt, hang-up, termination, log-off and shutdown
// notifications. Each one calls on_signal with its kind, from a thread of its
// own (on POSIX one after the other), and on_signal returns whether it takes
// the notification. While on_signal runs the notification does not end the
// process; one it does not take gets the system's default treatment
// (Windows; POSIX drops it). While registered, an interrupt no longer ends
// the process by itself. Call once per process.
void WatchTerminationSignals(std::function<bool(Termination)> on_signal);

}  // namespace platform
