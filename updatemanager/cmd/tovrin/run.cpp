#include <cstdio>
#include <cstdlib>

#include "common/base/clock.h"
#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/base/plainlog.h"
#include "common/base/text.h"
#include "common/platform/log_file.h"
#include "common/platform/fs.h"
#include "common/platform/signals.h"
#include "common/registry/domain.h"
#include "common/registry/line_reader.h"
#include "common/registry/memory.h"
#include "common/registry/service_names.h"
#include "updatemanager/logship/loggly_hook.h"
#include "updatemanager/cmd/tovrin/log_format.h"
#include "updatemanager/cmd/tovrin/signal_meaning.h"
#include "updatemanager/cmd/tovrin/tovrin.h"
#include "updatemanager/upgrade/upgrade.h"
#include "updatemanager/winservice/service.h"

namespace tovrin {
namespace {

constexpr int kLogFolderMode = 0755;
constexpr int kLogFileMode = 0644;

// Closes the log file as the run's last act and sends later lines back to
// standard error.
class LogFileScope {
 public:
  explicit LogFileScope(std::shared_ptr<platform::LogFile> file) : file_(std::move(file)) {}
  ~LogFileScope() {
    logging::Std().SetOutput(logging::StderrOutput());
    logging::Std().SetFormatter(std::make_shared<logging::ConsoleFormatter>());
    (void)file_->Close();  // the log is closing: nowhere left to report to
  }
  LogFileScope(const LogFileScope&) = delete;
  LogFileScope& operator=(const LogFileScope&) = delete;

 private:
  std::shared_ptr<platform::LogFile> file_;
};

// Sends what log shipping still holds (within its deadline) when the run
// returns, before the log file closes, and detaches it: lines logged after
// the run could no longer be sent before the process ends.
class ShippingScope {
 public:
  ShippingScope() = default;
  ~ShippingScope() {
    if (!hook_) return;
    (void)hook_->Flush();  // always none; what it could not send it has counted and logged
    logging::Std().ClearHooks();
  }
  ShippingScope(const ShippingScope&) = delete;
  ShippingScope& operator=(const ShippingScope&) = delete;

  void Attach(std::shared_ptr<logship::LogglyHook> hook) {
    hook_ = std::move(hook);
    logging::Std().AddHook(hook_);
  }

 private:
  std::shared_ptr<logship::LogglyHook> hook_;
};

void ReportToPlainLogger(const std::string& message);

// Returns once the run has finished; ends the process when it has not within
// kStopGrace and no longer changes the agent's files.
void HoldUntilFinished(base::Context& finished, const upgrade::RunControl& control) {
  if (base::SystemClock().WaitCancelled(finished, kStopGrace)) return;
  while (control.ChangingFiles()) {
    if (base::SystemClock().WaitCancelled(finished, std::chrono::seconds(1))) return;
  }
  logging::Std().Info(text::Sprintf("E! [tovrin] the run did not finish within %v of the stop request; ending",
                                    std::chrono::nanoseconds(kStopGrace)));
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void StartUpdater(const Settings& settings, std::shared_ptr<base::Event> stop,
                  std::shared_ptr<upgrade::RunControl> control) {
  // Shared with the watcher, which may outlive this call.
  auto cxt = std::make_shared<base::Context>();
  auto finished = std::make_shared<base::Context>();
  // The watcher: a closed stop event or an interrupt / termination signal
  // cancels the run context; both may race, cancelling is idempotent.
  // After a signal the run still has its last steps to take (the final
  // report, the closing lines, the log flush), so no signal is let go (on
  // Windows, the process would end when the handler returns) until the run
  // has finished or kStopGrace has passed, and never while the run changes
  // the agent's files: a cut there would leave it down or mixed.
  platform::WatchTerminationSignals([cxt, finished, control, service = settings.service](platform::Termination kind) {
    const SignalMeaning meaning = MeaningOf(kind, service, winservice::SystemGoingDown);
    if (meaning == SignalMeaning::kNone) return false;
    // A machine going down or a session ending is no confirmation of a new agent.
    if (meaning == SignalMeaning::kSessionEnd) control->NoteShutdown();
    cxt->Cancel();
    HoldUntilFinished(*finished, *control);
    return true;
  });
  stop->OnClose([cxt] { cxt->Cancel(); });

  logging::Std().Info("I! calling runAgent ");
  const base::Error err = runAgent(*cxt, settings, *control);
  logging::Std().Info("I! completed  runAgent ");
  logging::Std().Info("I! calling runAgent ", err);
  finished->Cancel();
}

namespace {

// The configuration of this run: the embedded template with the server
// names of serverkey.txt filled in, read as the patch configuration.
std::pair<base::Error, std::shared_ptr<config::Config>> LoadConfiguration(const std::string& confFolder) {
  logging::Logger& log = logging::Std();
  auto [serverkey, serverkey_err] = registry::ReadAssetInfo(paths::Join(confFolder, "serverkey.txt"));
  if (serverkey_err) log.Info("E! [tovrin] Unable to get serverkey.txt ", serverkey_err);

  auto [domain, domain_err] = registry::ReadDomainInfo(&serverkey, registry::domainvalues(), ReportToPlainLogger);
  (void)domain_err;  // never set
  const std::string embconf = registry::SubstitutePlaceholders(config::EmbeddedTemplate(), domain);

  auto [conf_err, conf] = config::GetPatchConfiguration("localquillmarcache.conf", embconf);
  if (conf_err) {
    log.Info("E! Unable to parse config file", conf_err);
    return {conf_err, nullptr};
  }
  return {base::Error(), conf};
}

// The tenant's identity from assetinfo.conf; its ids go to TovrinMemory for
// the log shipping's records.
base::Error LoadIdentity(config::Config& conf, const std::string& confFolder) {
  if (base::Error err = conf.GetTenantInfo(paths::Join(confFolder, "assetinfo.conf"))) {
    logging::Std().Info("E! Error while processing assetinfo.conf file", err);
    return err;
  }
  registry::AddMemory("customer_id", std::int64_t{conf.TenentInfo->TenentId});
  registry::AddMemory("asset_id", std::int64_t{conf.TenentInfo->AssetId});
  return {};
}

// A run cut earlier must not leave the agent down or mixed just because the
// configuration or the identity no longer loads: the installation is put
// right without a report, which needs both.
void RecoverUnconfigured(const std::string& home, const Settings& settings, upgrade::RunControl& control) {
  auto conf = std::make_shared<config::Config>();
  conf->HomeFolder = home;
  // The identity names the agent's service; without it, its default name.
  if (!registry::GetMemoryText("windowsservice_name")) {
    registry::AddMemory("windowsservice_name", std::string(registry::kAgentServiceDefault));
  }
  upgrade::SystemDeps system(conf, base::SystemClock(), settings.options.fServiceName, control);
  upgrade::UpGrade agent = upgrade::NewUpgradeAgent(conf, system.deps());
  if (base::Error err = agent.RecoverWithoutReport()) logging::Std().Info("E! [tovrin] ", err);
}

}  // namespace

base::Error runAgent(base::Context& cxt, const Settings& settings, upgrade::RunControl& control) {
  logging::Logger& log = logging::Std();

  auto [home, home_err] = paths::Abs(paths::Join(settings.exeLocation, ".."));
  (void)home_err;  // the executable folder is already absolute
  auto [log_folder, log_folder_err] = paths::Abs(paths::Join(home, "logs"));
  (void)log_folder_err;
  (void)platform::MakeDirs(log_folder, kLogFolderMode);  // opening the file reports what failed

  auto [log_file, open_err] = platform::LogFile::Open(paths::Join(log_folder, "upgrade.log"), kLogFileMode);
  if (open_err) return open_err;
  LogFileScope close_log(log_file);
  ShippingScope shipping;  // declared after the log file: flushed before it closes
  log.SetOutput(log_file);
  log.SetFormatter(std::make_shared<PlainFormatter>());

  const std::string& options_conf = settings.options.fConfigDirectory;
  const std::string conf_folder = options_conf.empty() ? settings.confFolder : options_conf;
  auto [conf_err, conf] = LoadConfiguration(conf_folder);
  base::Error load_err = conf_err ? conf_err : LoadIdentity(*conf, conf_folder);
  if (load_err) {
    RecoverUnconfigured(home, settings, control);
    return load_err;
  }

  if (!conf->LogPusherUrl.empty()) {
    shipping.Attach(logship::NewLogglyHook("", "", conf->LogPusherUrl, static_cast<int>(logging::Level::kInfo), {""},
                                  conf->TenentInfo->SecKey, log));
  }

  conf->HomeFolder = home;
  upgrade::SystemDeps system(conf, base::SystemClock(), settings.options.fServiceName, control);
  upgrade::UpGrade agent = upgrade::NewUpgradeAgent(conf, system.deps());
  // A run cut earlier is finished first; while its backup cannot be put
  // back, nothing may start another upgrade.
  if (base::Error err = agent.Recover()) {
    log.Info("E! [tovrin] ", err);
    return err;
  }

  if (base::Error err = conf->GetUpgradeVersion(paths::Join(settings.patchFolder, "updateVersion.conf"))) {
    log.Info("E! Error in Fetching agent version");
    return err;
  }
  log.Info("I! Calling updAgent.Run ");
  (void)agent.Run(cxt);  // the run logs its report's delivery itself
  return {};
}

namespace {

void ReportToPlainLogger(const std::string& message) { plainlog::Output(message); }

}  // namespace

}  // namespace tovrin
