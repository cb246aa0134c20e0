// The threads that serve the page's calls: a few workers, started as calls
// arrive and kept until the pool ends, so a page that calls in a loop cannot
// make the program start threads without bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/error.h"

namespace window {

class CallPool {
 public:
  using Job = std::function<void()>;
  // Starts a thread running its argument; throws std::system_error when the
  // system has none to give, as std::thread does.
  using Starter = std::function<std::thread(std::function<void()>)>;

  explicit CallPool(std::size_t max_workers, Starter start = DefaultStarter());
  // Serves what is queued, then ends the workers.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues a job. Fails, leaving nothing queued, only when no worker exists
  // and none can be started.
  [[nodiscard]] base::Error Submit(Job job);

  // Waits until every job submitted so far has finished.
  void Wait();

  static Starter DefaultStarter();

 private:
  void Work();

  const std::size_t max_workers_;
  Starter start_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace window
