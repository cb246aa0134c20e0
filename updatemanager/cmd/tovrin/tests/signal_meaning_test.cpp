// What each termination notification asks of the run, on the console and
// under the service manager, with the machine going down or not.
#include "updatemanager/cmd/tovrin/signal_meaning.h"

#include <gtest/gtest.h>

namespace {

using platform::Termination;
using tovrin::SignalMeaning;

TEST(SignalMeaning, EachNotificationAsksWhatItMeans) {
  const struct {
    const char* name;
    Termination termination;
    bool service;
    bool goingDown;
    SignalMeaning meaning;
  } cases[] = {
      {"Ctrl+C on the console", Termination::kInterrupt, false, false, SignalMeaning::kStop},
      {"a termination signal while the system goes down", Termination::kInterrupt, false, true,
       SignalMeaning::kSessionEnd},
      {"the unit stopped by systemd", Termination::kInterrupt, true, false, SignalMeaning::kStop},
      {"the unit stopped while the system goes down", Termination::kInterrupt, true, true,
       SignalMeaning::kSessionEnd},
      // The console run's user logs off: as a shutdown, not as a stop.
      {"log-off on the console", Termination::kLogoff, false, false, SignalMeaning::kSessionEnd},
      // Any user's log-off reaches a service: none of its business.
      {"log-off under the service manager", Termination::kLogoff, true, false, SignalMeaning::kNone},
      {"log-off under the service manager while going down", Termination::kLogoff, true, true,
       SignalMeaning::kNone},
      {"shutdown on the console", Termination::kShutdown, false, false, SignalMeaning::kSessionEnd},
      {"shutdown under the service manager", Termination::kShutdown, true, false, SignalMeaning::kSessionEnd},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const SignalMeaning got = tovrin::MeaningOf(c.termination, c.service, [&] {
      ++asked;
      return c.goingDown;
    });
    EXPECT_EQ(got, c.meaning) << c.name;
    // Asking costs a run of systemctl on Linux: only a plain signal needs it.
    EXPECT_EQ(asked, c.termination == Termination::kInterrupt ? 1 : 0) << c.name;
  }
}

}  // namespace
