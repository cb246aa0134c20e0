#include "common/platform/signals.h"

#include <windows.h>

#include <atomic>
#include <utility>

namespace platform {
namespace {

std::function<void()> g_on_signal;
std::atomic<bool> g_fired{false};

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system runs this handler on a thread of its own.
      if (!g_fired.exchange(true) && g_on_signal) g_on_signal();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void WatchTerminationSignals(std::function<void()> on_signal) {
  // Set before the handler is registered; read-only afterwards.
  g_on_signal = std::move(on_signal);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace platform
