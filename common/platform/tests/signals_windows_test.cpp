// The console control events as the termination notifications they are.
#include <windows.h>

#include <optional>

#include <gtest/gtest.h>

#include "common/platform/signals_windows.h"

namespace {

using platform::Termination;

TEST(SignalsWindows, ConsoleEventsMapToTheirKind) {
  const struct {
    DWORD event;
    std::optional<Termination> kind;
  } cases[] = {
      {CTRL_C_EVENT, Termination::kInterrupt},
      {CTRL_BREAK_EVENT, Termination::kInterrupt},
      {CTRL_CLOSE_EVENT, Termination::kInterrupt},
      // A log-off is not an operator's stop: it ends the session as a shutdown does.
      {CTRL_LOGOFF_EVENT, Termination::kLogoff},
      {CTRL_SHUTDOWN_EVENT, Termination::kShutdown},
      {3, std::nullopt},
      {4, std::nullopt},
      {7, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ConsoleEventTermination(c.event), c.kind) << "event " << c.event;
  }
}

}  // namespace
