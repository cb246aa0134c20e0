#include "updatemanager/cmd/tovrin/service_program.h"

namespace tovrin {

program::program(RunFunc run) : run_(std::move(run)) {}

program::~program() {
  if (!task_.joinable()) return;
  if (done_.IsClosed()) {
    task_.join();
  } else {
    task_.detach();
  }
}

base::Error program::Start() {
  if (!task_.joinable()) task_ = std::thread([this] { run(); });
  return {};
}

base::Error program::Stop() {
  stop_->Close();
  return {};
}

bool program::Finished(std::chrono::milliseconds timeout) { return done_.WaitFor(timeout); }

void program::run() {
  run_(stop_);
  done_.Close();
}

}  // namespace tovrin
