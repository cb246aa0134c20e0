// The service callbacks: a stop request at any moment reaches the run, and
// the wrapper learns when the run has ended.
#include "updatemanager/cmd/tovrin/service_program.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;

TEST(ServiceProgram, StopBeforeTheRunBeginsIsKept) {
  std::atomic<bool> saw_stop{false};
  tovrin::program prg([&](std::shared_ptr<base::Event> stop) { saw_stop = stop->IsClosed(); });
  ASSERT_FALSE(prg.Stop());
  EXPECT_FALSE(prg.Finished(0ms));
  ASSERT_FALSE(prg.Start());
  EXPECT_TRUE(prg.Finished(5s));
  EXPECT_TRUE(saw_stop);
}

TEST(ServiceProgram, StopEndsARunThatWaitsForIt) {
  tovrin::program prg([](std::shared_ptr<base::Event> stop) { stop->Wait(); });
  ASSERT_FALSE(prg.Start());
  EXPECT_FALSE(prg.Finished(50ms));
  ASSERT_FALSE(prg.Stop());
  EXPECT_TRUE(prg.Finished(5s));
}

// While the run changes files the wrapper must keep the process alive past
// its stop allowance; a shutdown reaches the run as such, then as a stop.
TEST(ServiceProgram, BusyWhileFilesChangeAndShutdownIsNoted) {
  auto control = std::make_shared<upgrade::RunControl>();
  tovrin::program prg([](std::shared_ptr<base::Event> stop) { stop->Wait(); }, control);
  EXPECT_FALSE(prg.Busy());
  control->SetChangingFiles(true);
  EXPECT_TRUE(prg.Busy());
  control->SetChangingFiles(false);
  EXPECT_FALSE(prg.Busy());

  ASSERT_FALSE(prg.Start());
  ASSERT_FALSE(prg.Shutdown());
  EXPECT_TRUE(control->ShuttingDown());
  EXPECT_TRUE(prg.Finished(5s)) << "a shutdown also stops the run";
}

}  // namespace
