// `program`: what the service wrapper's start and stop requests reach.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/base/context.h"
#include "updatemanager/winservice/service.h"

namespace tovrin {

class program : public winservice::Program {
 public:
  using RunFunc = std::function<void(std::shared_ptr<base::Event> stop)>;

  // run performs the one run of this process (StartUpdater by default). The
  // stop event exists from here on, so a stop request that arrives before
  // the run has begun is kept and ends the run as soon as it begins.
  explicit program(RunFunc run);
  // Joins the run when it has ended; one still going is left to the process end.
  ~program() override;
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  // Starts the run on a task of its own and returns at once.
  base::Error Start() override;
  // Closes the stop event (which cancels the run context) and returns at once.
  base::Error Stop() override;
  bool Finished(std::chrono::milliseconds timeout) override;

 private:
  void run();

  RunFunc run_;
  std::shared_ptr<base::Event> stop_ = std::make_shared<base::Event>();
  base::Event done_;
  std::thread task_;
};

}  // namespace tovrin
