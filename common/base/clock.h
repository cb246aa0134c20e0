// Time as the programs see it: pauses, deadlines and the wall clock, behind
// one interface so that code with long waits is tested with a fake clock.
#pragma once

#include <chrono>

#include "common/base/context.h"

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time for elapsed time and deadlines.
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // Wall-clock time, for what is named or stamped with the date.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  // Pauses the calling thread.
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
  // Waits until ctx is cancelled or d has passed; true when cancelled.
  virtual bool WaitCancelled(const Context& ctx, std::chrono::nanoseconds d) = 0;
};

// The real clock. Stateless; the composition root hands it to what needs it.
Clock& SystemClock();

}  // namespace base
