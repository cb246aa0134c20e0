#include "common/base/clock.h"

#include <thread>

namespace base {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  bool WaitCancelled(const Context& ctx, std::chrono::nanoseconds d) override { return ctx.Done().WaitFor(d); }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace base
