// Times the updater's backup of an installation folder (BackupFolder over
// the real file layer) and prints the seconds it took. Run by
// run_backup_bench.py against cp -a of the same tree.
//
//   backup_bench HOME BACKUP
#include <chrono>
#include <cstdio>
#include <memory>

#include "common/base/clock.h"
#include "updatemanager/upgrade/upgrade.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: backup_bench HOME BACKUP\n");
    return 2;
  }
  auto conf = std::make_shared<config::Config>();
  // No updater service to start at boot: the bench runs one backup, no upgrade.
  upgrade::RunControl control;
  upgrade::SystemDeps system(conf, base::SystemClock(), "", control);
  upgrade::UpGrade up = upgrade::NewUpgradeAgent(conf, system.deps());

  const auto start = std::chrono::steady_clock::now();
  const base::Error err = up.BackupFolder(argv[2], argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (err) {
    std::fprintf(stderr, "backup: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("%.3f\n", took.count());
  return 0;
}
