// A service for the stop tests: its work waits for the stop request, then
// takes finish_ms for its last steps; each moment is appended to a marker
// file. Arguments: name marker_path finish_ms stop_timeout_ms.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/base/context.h"
#include "common/platform/args.h"
#include "updatemanager/winservice/service.h"

namespace {

class SlowToStop : public winservice::Program {
 public:
  SlowToStop(std::string marker, std::chrono::milliseconds finish) : marker_(std::move(marker)), finish_(finish) {}
  ~SlowToStop() override {
    if (work_.joinable()) work_.detach();  // the process ends here either way
  }

  base::Error Start() override {
    Mark("started");
    work_ = std::thread([this] {
      stop_.Wait();
      Mark("stop requested");
      std::this_thread::sleep_for(finish_);
      Mark("finished");
      done_.Close();
    });
    return {};
  }
  base::Error Stop() override {
    stop_.Close();
    return {};
  }
  bool Finished(std::chrono::milliseconds timeout) override { return done_.WaitFor(timeout); }

  void Mark(const std::string& what) { std::ofstream(marker_, std::ios::app | std::ios::binary) << what << "\n"; }

 private:
  std::string marker_;
  std::chrono::milliseconds finish_;
  base::Event stop_;
  base::Event done_;
  std::thread work_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto args = platform::CommandLineArgs(argc, argv);
  if (args.size() != 5) return 2;
  SlowToStop work(args[2], std::chrono::milliseconds(std::stoi(args[3])));
  winservice::Config config;
  config.Name = args[1];
  config.StopTimeout = std::chrono::milliseconds(std::stoi(args[4]));
  auto [service, err] = winservice::New(work, config);
  if (err) return 1;
  const base::Error run_err = service->Run();
  work.Mark(run_err ? "run failed: " + run_err.Text() : "run returned");
  return 0;
}
