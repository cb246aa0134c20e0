// The termination watcher: a signal reaches the callback, and programs
// started afterwards do not inherit the pipe that carries it.
#include <signal.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "common/platform/process.h"
#include "common/platform/signals.h"

namespace {

// The descriptors a child program starts with.
std::string ChildDescriptors() {
  const auto r = platform::RunCommand("ls", {"/proc/self/fd"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

TEST(SignalsPosix, SignalReachesTheCallbackAndChildrenInheritNothing) {
  const std::string before = ChildDescriptors();
  std::promise<void> called;
  platform::WatchTerminationSignals([&called] { called.set_value(); });
  EXPECT_EQ(ChildDescriptors(), before) << "a child inherits the signal pipe";

  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
