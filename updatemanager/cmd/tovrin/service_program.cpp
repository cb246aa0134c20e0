/*
 * Runs the service's one run on its own thread. Stop and Shutdown close the shared stop event, and
 * done_ closes when the run returns, which Finished waits on.
 */
#include "updatemanager/cmd/tovrin/service_program.h"

namespace tovrin {

program::program(RunFunc run, std::shared_ptr<upgrade::RunControl> control)
    : run_(std::move(run)), control_(std::move(control)) {}

program::~program() {
  if (!task_.joinable()) return;
  if (done_.IsClosed()) {
    task_.join();
  } else {
    task_.detach();
  }
}

base::Error program::Start() {
  // The thread stays joinable even after the run ends, so a second Start never launches another
  // run.
  if (!task_.joinable()) task_ = std::thread([this] { run(); });
  return {};
}

base::Error program::Stop() {
  stop_->Close();
  return {};
}

bool program::Finished(std::chrono::milliseconds timeout) { return done_.WaitFor(timeout); }

bool program::Busy() { return control_ && control_->ChangingFiles(); }

base::Error program::Shutdown() {
  if (control_) control_->NoteShutdown();
  return Stop();
}

void program::run() {
  run_(stop_);
  done_.Close();
}

}  // namespace tovrin
