// One-shot events and the cancellable run context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace base {

// Closed once; any number of threads may wait for it. Closing again is a
// no-op, so several sources may race to close it.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Close();
  bool IsClosed() const;
  void Wait() const;
  // True when the event closed within the timeout.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  // Runs fn once the event is closed: at once when it already is, otherwise
  // on the thread that closes it.
  void OnClose(std::function<void()> fn);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
  std::vector<std::function<void()>> on_close_;
};

// The run context: cancelled from any thread, watched by the work it governs.
class Context {
 public:
  void Cancel() { done_.Close(); }
  bool Cancelled() const { return done_.IsClosed(); }
  Event& Done() { return done_; }
  const Event& Done() const { return done_; }

 private:
  Event done_;
};

}  // namespace base
