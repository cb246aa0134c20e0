#include "common/base/context.h"

namespace base {

void Event::Close() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    callbacks.swap(on_close_);
  }
  cv_.notify_all();
  for (auto& fn : callbacks) fn();
}

bool Event::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Event::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_; });
}

bool Event::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return closed_; });
}

void Event::OnClose(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      on_close_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace base
