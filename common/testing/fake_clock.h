// The one clock of the tests: monotonic time moves only when code under test
// pauses or waits through it, or by a fixed step on every reading, so waits
// of minutes take no time. It records every pause and wait in order, and can
// report each to a listener (a test's timeline of events).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/clock.h"

namespace testing_support {

class FakeClock : public base::Clock {
 public:
  using nanoseconds = std::chrono::nanoseconds;

  // Every reading of Now returns the current time and then moves it by step.
  void SetStep(nanoseconds step) {
    std::lock_guard lock(mu_);
    step_ = step;
  }
  // Each pause also takes 1/divisor of its length for real, for tests
  // against real services that need some real time to answer; 0: none.
  void SetRealTimeDivisor(int divisor) {
    std::lock_guard lock(mu_);
    real_divisor_ = divisor;
  }
  // Called with "sleep" or "wait" and the length of each pause or wait.
  void OnPause(std::function<void(const char* kind, nanoseconds d)> listener) {
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
  }

  std::chrono::steady_clock::time_point Now() override {
    std::lock_guard lock(mu_);
    const auto t = start_ + elapsed_;
    elapsed_ += step_;
    return t;
  }
  // A fixed date moved by the time that passed on this clock.
  std::chrono::system_clock::time_point WallNow() override {
    std::lock_guard lock(mu_);
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
  }
  void Sleep(nanoseconds d) override {
    std::unique_lock lock(mu_);
    pauses_.push_back(d);
    Pass(lock, "sleep", d);
  }
  bool WaitCancelled(const base::Context& ctx, nanoseconds d) override {
    std::unique_lock lock(mu_);
    waits_.push_back(d);
    if (ctx.Cancelled()) {
      Pass(lock, "wait", nanoseconds(0));
      return true;
    }
    Pass(lock, "wait", d);
    return false;
  }

  // The time that passed on this clock.
  nanoseconds Elapsed() {
    std::lock_guard lock(mu_);
    return elapsed_;
  }
  // Every Sleep's length, in order (waits not included).
  std::vector<nanoseconds> Pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  // Every WaitCancelled's length, in order, cancelled ones included.
  std::vector<nanoseconds> Waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  // Moves the time by d, then tells the listener and takes the real share
  // of d with the lock released, so either may use the clock.
  void Pass(std::unique_lock<std::mutex>& lock, const char* kind, nanoseconds d) {
    elapsed_ += d;
    const auto listener = listener_;
    const int divisor = real_divisor_;
    lock.unlock();
    if (listener) listener(kind, d);
    if (divisor > 0) std::this_thread::sleep_for(d / divisor);
  }

  std::mutex mu_;
  std::chrono::steady_clock::time_point start_{std::chrono::hours(1)};
  nanoseconds elapsed_{0};
  nanoseconds step_{0};
  int real_divisor_ = 0;
  std::function<void(const char*, nanoseconds)> listener_;
  std::vector<nanoseconds> pauses_;
  std::vector<nanoseconds> waits_;
};

}  // namespace testing_support
