// Benchmark of log shipping (not a test: nothing is asserted). Run by
// tools/bench/run_shipping_bench.sh against the local mock collector:
//   1. lines per second written to upgrade.log without and with the hook;
//   2. memory while 100,000 lines are logged during a collector outage
//      (collector stalled: every request hangs until its time limit);
//   3. time from the run's end (the final flush) to the process exit with
//      the collector still stalled.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/log.h"
#include "common/output/tests/test_server.h"
#include "common/platform/log_file.h"
#include "common/registry/memory.h"
#include "updatemanager/logship/loggly_hook.h"
#include "updatemanager/cmd/tovrin/log_format.h"
#include "updatemanager/output/http.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 100000;
constexpr int kRuns = 5;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Resident memory of this process in KiB.
long RssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void SetCollector(const testing_support::TestServer& srv, const std::string& scenario, int delay_ms) {
  output::HTTP h;
  h.URL = srv.Http("/_mock/answer");
  (void)h.Connect();  // a fixed local URL
  auto [headers, body, err] = h.GetResponse(
      "{\"scenario\":\"" + scenario + "\",\"endpoint\":\"sync\",\"body\":\"\",\"delay_ms\":" + std::to_string(delay_ms) + "}");
  if (err) std::fprintf(stderr, "setting the collector failed: %s\n", err.Text().c_str());
}

// Logs kLines lines the way the run does; returns the time the logging thread spent.
Clock::duration LogLines(logging::Logger& log) {
  const auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) {
    log.Info("I! [upgrade] benchmark line ", i, " of the upgrade run, with a typical length of text");
  }
  return Clock::now() - start;
}

struct Logged {
  logging::Logger log;
  std::shared_ptr<platform::LogFile> file;
};

void OpenLog(Logged& l, const std::filesystem::path& path) {
  auto [file, err] = platform::LogFile::Open(path.string(), 0644);
  if (err) std::fprintf(stderr, "open failed: %s\n", err.Text().c_str());
  l.file = file;
  l.log.SetOutput(file);
  l.log.SetFormatter(std::make_shared<tovrin::PlainFormatter>());
}

}  // namespace

int main() {
  testing_support::TestServer srv;
  if (!srv.Load()) {
    std::fprintf(stderr, "run through tools/testserver/run_with_server.py\n");
    return 2;
  }
  registry::AddMemory("customer_id", std::int64_t{4242});
  registry::AddMemory("asset_id", std::int64_t{77});
  const auto dir = std::filesystem::temp_directory_path() / "qm_shipping_bench";
  std::filesystem::create_directories(dir);

  {
    // First, in a fresh process, so the figures show what the buffer takes.
    SetCollector(srv, "bench-stall", 60000);
    Logged outage;
    OpenLog(outage, dir / "outage.log");
    auto hook = logship::NewLogglyHook("", "", srv.Http("/t/bench-stall/sync"), 4, {""}, "token", outage.log);
    outage.log.AddHook(hook);
    std::printf("outage: RSS %ld KiB before", RssKiB());
    const auto start = Clock::now();
    for (int i = 1; i <= kLines; ++i) {
      outage.log.Info("I! [upgrade] benchmark line ", i, " of the upgrade run, with a typical length of text");
      if (i % 25000 == 0 || i == 10000) std::printf(", %ld KiB after %d lines", RssKiB(), i);
    }
    std::printf(" (%.0f lines/s, %zu buffered, %llu dropped)\n", kLines / Seconds(Clock::now() - start),
                hook->client().Buffered(), static_cast<unsigned long long>(hook->client().Dropped()));
    const auto end = Clock::now();  // the run's end: the final flush, then the process exits
    (void)hook->Flush();             // always none
    outage.log.ClearHooks();
    hook.reset();  // the client's worker is joined here
    std::printf("run end to exit: %.2f s with the collector stalled\n", Seconds(Clock::now() - end));
  }
  // Throughput, runs interleaved on a shared machine; medians.
  SetCollector(srv, "bench-up", 0);
  std::vector<double> plain_rates, hook_rates;
  for (int run = 0; run < kRuns; ++run) {
    {
      Logged plain;
      OpenLog(plain, dir / "plain.log");
      plain_rates.push_back(kLines / Seconds(LogLines(plain.log)));
    }
    {
      Logged shipped;
      OpenLog(shipped, dir / "shipped.log");
      auto hook = logship::NewLogglyHook("", "", srv.Http("/t/bench-up/sync"), 4, {""}, "token", shipped.log);
      shipped.log.AddHook(hook);
      hook_rates.push_back(kLines / Seconds(LogLines(shipped.log)));
      (void)hook->Flush();  // always none
    }
  }
  const double plain = Median(plain_rates), shipped = Median(hook_rates);
  std::printf("without hook: %.0f lines/s; with hook (collector up): %.0f lines/s; cost ratio %.2f (medians of %d)\n",
              plain, shipped, plain / shipped, kRuns);
  std::filesystem::remove_all(dir);
  return 0;
}
