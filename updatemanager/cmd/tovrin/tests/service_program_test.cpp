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

}  // namespace
