// `program`: what the service wrapper's start and stop requests reach.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/base/context.h"
#include "updatemanager/upgrade/seams.h"
#include "updatemanager/winservice/service.h"

namespace tovrin {

class program : public winservice::Program {
 public:
  using RunFunc = std::function<void(std::shared_ptr<base::Event> stop)>;

  // run performs the one run of this process (StartUpdater by default). The
  // stop event exists from here on, so a stop request that arrives before
  // the run has begun is kept and ends the run as soon as it begins.
  // control, when given, is the run's: it says when the run changes files,
  // and hears of a shutdown.
  explicit program(RunFunc run, std::shared_ptr<upgrade::RunControl> control = nullptr);
  // Joins the run when it has ended; one still going is left to the process end.
  ~program() override;
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  // Starts the run on a task of its own and returns at once.
  base::Error Start() override;
  // Closes the stop event (which cancels the run context) and returns at once.
  base::Error Stop() override;
  bool Finished(std::chrono::milliseconds timeout) override;
  // While the run changes the agent's files it must not be cut.
  bool Busy() override;
  // Noted for the run (a shutdown during the wait is no confirmation), then a stop.
  base::Error Shutdown() override;

 private:
  void run();

  RunFunc run_;
  std::shared_ptr<upgrade::RunControl> control_;
  std::shared_ptr<base::Event> stop_ = std::make_shared<base::Event>();
  base::Event done_;
  std::thread task_;
};

}  // namespace tovrin
