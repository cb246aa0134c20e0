#include "common/platform/signals_windows.h"

#include <windows.h>

#include <utility>

namespace platform {
namespace {

std::function<bool(Termination)> g_on_signal;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  const std::optional<Termination> termination = ConsoleEventTermination(type);
  if (!termination || !g_on_signal) return FALSE;
  // The system runs this handler on a thread of its own. FALSE passes the
  // event on to the default handler, which under the service manager leaves
  // a log-off alone.
  return g_on_signal(*termination) ? TRUE : FALSE;
}

}  // namespace

std::optional<Termination> ConsoleEventTermination(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      return Termination::kInterrupt;
    case CTRL_LOGOFF_EVENT:
      return Termination::kLogoff;
    case CTRL_SHUTDOWN_EVENT:
      return Termination::kShutdown;
    default:
      return std::nullopt;
  }
}

void WatchTerminationSignals(std::function<bool(Termination)> on_signal) {
  // Set before the handler is registered; read-only afterwards.
  g_on_signal = std::move(on_signal);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace platform
