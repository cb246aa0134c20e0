#include <cstdio>
#include <cstdlib>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/base/plainlog.h"
#include "updatemanager/cmd/tovrin/log_format.h"
#include "common/platform/file.h"
#include "common/platform/fs.h"
#include "common/platform/signals.h"
#include "common/registry/domain.h"
#include "common/registry/line_reader.h"
#include "common/registry/memory.h"
#include "updatemanager/cmd/tovrin/tovrin.h"
#include "updatemanager/upgrade/upgrade.h"

namespace tovrin {
namespace {

constexpr int kLogFolderMode = 0755;
constexpr int kLogFileMode = 0644;

// Closes the log file as the run's last act and sends later lines back to
// standard error.
class LogFileScope {
 public:
  explicit LogFileScope(std::shared_ptr<platform::AppendFile> file) : file_(std::move(file)) {}
  ~LogFileScope() {
    logging::Std().SetOutput(logging::StderrOutput());
    logging::Std().SetFormatter(std::make_shared<logging::ConsoleFormatter>());
    (void)file_->Close();  // the log is closing: nowhere left to report to
  }
  LogFileScope(const LogFileScope&) = delete;
  LogFileScope& operator=(const LogFileScope&) = delete;

 private:
  std::shared_ptr<platform::AppendFile> file_;
};

void ReportToPlainLogger(const std::string& message);

}  // namespace

[[noreturn]] void StartUpdater(std::shared_ptr<base::Event> stop) {
  base::Context cxt;
  // The watcher: a closed stop event or the first interrupt / termination
  // signal cancels the run context; both may race, cancelling is idempotent.
  platform::WatchTerminationSignals([&cxt] { cxt.Cancel(); });
  stop->OnClose([&cxt] { cxt.Cancel(); });

  logging::Std().Info("I! calling runAgent ");
  const base::Error err = runAgent(cxt);
  logging::Std().Info("I! completed  runAgent ");
  logging::Std().Info("I! calling runAgent ", err);

  std::fflush(nullptr);
  // Tasks that may still hold the context (signal watcher) are not joined:
  // the process ends here, as every run does.
  std::_Exit(0);
}

base::Error runAgent(base::Context& cxt) {
  Process& state = State();
  logging::Logger& log = logging::Std();

  auto [home, home_err] = paths::Abs(paths::Join(state.exeLocation, ".."));
  (void)home_err;  // the executable folder is already absolute
  auto [log_folder, log_folder_err] = paths::Abs(paths::Join(home, "logs"));
  (void)log_folder_err;
  (void)platform::MakeDirs(log_folder, kLogFolderMode);  // opening the file reports what failed

  auto [log_file, open_err] = platform::AppendFile::Open(paths::Join(log_folder, "upgrade.log"), kLogFileMode);
  if (open_err) return open_err;
  LogFileScope close_log(log_file);
  log.SetOutput(log_file);
  log.SetFormatter(std::make_shared<PlainFormatter>());

  if (!state.options.fConfigDirectory.empty()) state.confFolder = state.options.fConfigDirectory;

  auto [serverkey, serverkey_err] = registry::ReadAssetInfo(paths::Join(state.confFolder, "serverkey.txt"));
  if (serverkey_err) log.Info("E! [tovrin] Unable to get serverkey.txt ", serverkey_err);

  auto [domain, domain_err] = registry::ReadDomainInfo(&serverkey, registry::domainvalues(), ReportToPlainLogger);
  (void)domain_err;  // never set
  state.embconf = registry::SubstitutePlaceholders(state.embconf, domain);

  auto [conf_err, conf] = config::GetPatchConfiguration("localquillmarcache.conf", state.embconf);
  if (conf_err) {
    log.Info("E! Unable to parse config file", conf_err);
    return conf_err;
  }
  state.ConfObj = conf;

  if (base::Error err = conf->GetTenantInfo(paths::Join(state.confFolder, "assetinfo.conf"))) {
    log.Info("E! Error while processing assetinfo.conf file", err);
    return err;
  }
  registry::AddMemory("customer_id", std::int64_t{conf->TenentInfo->TenentId});
  registry::AddMemory("asset_id", std::int64_t{conf->TenentInfo->AssetId});

  // Log shipping is attached here once it exists.

  if (base::Error err = conf->GetUpgradeVersion(paths::Join(state.patchFolder, "updateVersion.conf"))) {
    log.Info("E! Error in Fetching agent version");
    return err;
  }
  conf->HomeFolder = home;

  upgrade::SystemDeps system(conf, base::SystemClock());
  upgrade::UpGrade agent = upgrade::NewUpgradeAgent(conf, system.deps());
  (void)agent.Run(cxt);  // the run logs its report's delivery itself
  return {};
}

namespace {

void ReportToPlainLogger(const std::string& message) { plainlog::Output(message); }

}  // namespace

}  // namespace tovrin
