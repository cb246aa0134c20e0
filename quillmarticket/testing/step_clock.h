// A clock for tests whose monotonic time moves only when told to, or by a
// fixed step on every reading.
#pragma once

#include <chrono>
#include <mutex>

#include "common/base/clock.h"

namespace testing_support {

class StepClock : public base::Clock {
 public:
  // Every call of Now returns the current time and then moves it by step.
  void SetStep(std::chrono::nanoseconds step) {
    std::lock_guard lock(mu_);
    step_ = step;
  }

  std::chrono::steady_clock::time_point Now() override {
    std::lock_guard lock(mu_);
    const auto t = now_;
    now_ += step_;
    return t;
  }
  std::chrono::system_clock::time_point WallNow() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  bool WaitCancelled(const base::Context& ctx, std::chrono::nanoseconds d) override {
    if (ctx.Cancelled()) return true;
    Sleep(d);
    return false;
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::chrono::nanoseconds step_{0};
};

}  // namespace testing_support
