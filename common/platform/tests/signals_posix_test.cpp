// The termination watcher: each signal reaches the callback, and programs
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
  std::promise<platform::Termination> first;
  std::promise<void> second;
  int calls = 0;  // only the watcher thread counts
  platform::WatchTerminationSignals([&](platform::Termination kind) {
    if (++calls == 1) first.set_value(kind);
    if (calls == 2) second.set_value();
    return true;
  });
  EXPECT_EQ(ChildDescriptors(), before) << "a child inherits the signal pipe";

  ASSERT_EQ(raise(SIGTERM), 0);
  auto kind = first.get_future();
  ASSERT_EQ(kind.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(kind.get(), platform::Termination::kInterrupt);
  // A later signal reaches the callback too: it decides what a repeat means.
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
