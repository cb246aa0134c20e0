/*
 * Runs queued jobs on a capped set of worker threads. Submit queues a job under mu_ and starts a
 * worker only when queued jobs outnumber idle workers and the cap allows it. Workers take jobs
 * from the front and run them without holding the lock. Wait watches queue_ and busy_ together,
 * and the destructor sets stopping_ and joins workers once they have drained the queue.
 */
#include "quillmarticket/window/call_pool.h"

#include <system_error>
#include <utility>

namespace window {

CallPool::CallPool(std::size_t max_workers, Starter start)
    : max_workers_(max_workers == 0 ? 1 : max_workers), start_(std::move(start)) {}

CallPool::~CallPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

CallPool::Starter CallPool::DefaultStarter() {
  return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

base::Error CallPool::Submit(Job job) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(job));
  // For example, with one idle worker, two queued jobs and a cap of four, a new worker is started.
  if (idle_ < queue_.size() && workers_.size() < max_workers_) {
    try {
      workers_.push_back(start_([this] { Work(); }));
    } catch (const std::system_error& e) {
      // The workers there are will serve the job in their turn.
      if (workers_.empty()) {
        queue_.pop_back();
        return base::Error::New(std::string("cannot start a thread for the call: ") + e.what());
      }
    }
  }
  work_cv_.notify_one();
  return {};
}

void CallPool::Wait() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void CallPool::Work() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // While jobs remain, a stopping pool keeps serving them; a worker returns only once the queue
    // is empty.
    if (queue_.empty()) return;  // stopping, and nothing left to serve
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    job();
    lock.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_cv_.notify_all();
  }
}

}  // namespace window
