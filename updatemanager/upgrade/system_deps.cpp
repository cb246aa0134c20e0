// The real platform and server behind the engine's seams.
#include <utility>

#include "common/base/paths.h"
#include "common/platform/fs.h"
#include "common/platform/private_dir.h"
#include "common/platform/process.h"
#include "common/registry/memory.h"
#include "updatemanager/upgrade/package_download.h"
#include "updatemanager/upgrade/seams.h"
#include "updatemanager/upgrade/upgrade.h"
#include "updatemanager/upgrade/upgrade_platform.h"
#include "updatemanager/winservice/service.h"
#include "updatemanager/winservice/service_control.h"

namespace upgrade {
namespace {

using platform_choice::StartAgentService;

// The agent's service through the service manager. A start goes through the platform-selected
// StartAgentService, while a stop uses winservice and waits with the given clock.
class SystemServices final : public ServiceControl {
 public:
  explicit SystemServices(base::Clock& clock) : clock_(clock) {}
  std::pair<winservice::ServiceStatus, base::Error> GetServiceStatus(const std::string& name) override {
    return winservice::GetServiceStatus(name);
  }
  base::Error StartService(const std::string& name) override { return StartAgentService(name); }
  base::Error StopService(const std::string& name) override { return winservice::StopService(name, clock_); }

 private:
  // Held by reference, so the clock must outlive this object.
  base::Clock& clock_;
};

class SystemProcesses final : public Processes {
 public:
  std::pair<std::vector<platform::ProcessInfo>, base::Error> List() override { return platform::ListProcesses(); }
  platform::CommandResult Run(const std::string& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::nanoseconds> timeLimit) override {
    return platform::RunCommand(program, args, timeLimit);
  }
};

// Holds the package checked by the last DownloadFile until the next Unzip takes it, so extraction
// reads through the same open handle the check used.
class HttpServer final : public Server {
 public:
  HttpServer(std::shared_ptr<config::Config> conf, base::Clock& clock) : conf_(std::move(conf)), clock_(clock) {}
  std::pair<base::Error, std::shared_ptr<config::UpdateDetails>> PatchInformation() override {
    return getPatchInformation(*conf_);
  }
  // The checked package stays open until its extraction.
  std::tuple<base::Error, std::string, std::string> DownloadFile(const std::string& downFolder,
                                                                 const config::UpdateDetails& details) override {
    // Drops any package from an earlier download first. A failed download therefore leaves nothing
    // for Unzip to extract.
    package_.reset();
    auto [err, package, message] = downloadFile(downFolder, details, clock_.WallNow());
    // On failure the path is empty and the message is what should go to the server.
    if (err) return {err, "", message};
    const std::string path = package->path;
    package_ = std::move(package);
    return {base::Error(), path, ""};
  }
  // Extracts the package the last download checked, through the handle the
  // check read, and closes it whatever the outcome, so that the download
  // folder may be moved or removed afterwards.
  std::pair<std::vector<std::string>, base::Error> Unzip(const std::string& src,
                                                         const std::string& destination) override {
    // std::exchange empties the slot before anything else. A second Unzip without a new download
    // fails, and the handle closes when this local goes out of scope, whether or not extraction
    // succeeds.
    std::optional<Package> package = std::exchange(package_, std::nullopt);
    // The path must equal the one DownloadFile returned. Any other path, or no pending package,
    // gives an "open <src>: not the checked package" error and extracts nothing.
    if (!package || package->path != src) return {{}, base::Error::New("open " + src + ": not the checked package")};
    return extractPackage(*package, destination);
  }
  base::Error SendPatchStatus(bool status, const std::string& stausmsg) override {
    return sendPatchStatus(*conf_, status, stausmsg, clock_.WallNow());
  }

 private:
  std::shared_ptr<config::Config> conf_;
  base::Clock& clock_;
  // Empty except between a successful DownloadFile and the next Unzip or DownloadFile.
  std::optional<Package> package_;
};

}  // namespace

// Each SystemFileOps method passes its arguments straight to the platform function of the same
// name.
std::pair<std::optional<platform::FileStat>, base::Error> SystemFileOps::Stat(const std::string& path) {
  return platform::Stat(path);
}
std::pair<std::vector<platform::DirEntry>, base::Error> SystemFileOps::ReadDir(const std::string& path) {
  return platform::ReadDir(path);
}
base::Error SystemFileOps::MakeDirs(const std::string& path, int mode) { return platform::MakeDirs(path, mode); }
base::Error SystemFileOps::MakePrivateDir(const std::string& path) { return platform::MakePrivateDir(path); }
base::Error SystemFileOps::CheckTrustedDir(const std::string& path) { return platform::CheckTrustedDir(path); }
base::Error SystemFileOps::CopyFile(const std::string& src, const std::string& dst) {
  return platform::CopyFile(src, dst);
}
base::Error SystemFileOps::Rename(const std::string& from, const std::string& to) { return platform::Rename(from, to); }
base::Error SystemFileOps::Remove(const std::string& path) { return platform::Remove(path); }
base::Error SystemFileOps::RemoveAll(const std::string& path) { return platform::RemoveAll(path); }
base::Error SystemFileOps::Chmod(const std::string& path, int mode) { return platform::Chmod(path, mode); }
std::pair<std::uint64_t, base::Error> SystemFileOps::FreeBytes(const std::string& path) {
  return platform::FreeBytes(path);
}

std::unique_ptr<Server> NewHttpServer(std::shared_ptr<config::Config> conf, base::Clock& clock) {
  return std::make_unique<HttpServer>(std::move(conf), clock);
}

// Yields a name only when the memory entry holds text. The test below shows that an integer stored
// under the key gives none.
std::optional<std::string> MemoryServiceName::Get() { return registry::GetMemoryText("windowsservice_name"); }

// Turns boot start on or off for the updater's own service, named at construction.
class ServiceBootStart final : public BootStart {
 public:
  explicit ServiceBootStart(std::string name) : name_(std::move(name)) {}
  base::Error SetAutomatic(bool automatic) override { return winservice::SetBootStart(name_, automatic); }

 private:
  std::string name_;
};

// Members are built in declaration order, not initializer order. The journal, declared before
// server, reads conf->HomeFolder before NewHttpServer takes conf by move, so moving server above
// journal would read a moved-from pointer. The journal lives at HomeFolder/patch/upgrade.journal.
struct SystemDeps::Parts {
  Parts(std::shared_ptr<config::Config> conf, base::Clock& clock, std::string updaterService, RunControl& control)
      : services(clock),
        journal(paths::Join(conf->HomeFolder, "patch", "upgrade.journal")),
        bootStart(std::move(updaterService)),
        server(NewHttpServer(std::move(conf), clock)),
        clock(clock),
        control(control) {}
  MemoryServiceName agentName;
  SystemServices services;
  SystemProcesses processes;
  SystemFileOps files;
  FileJournal journal;
  ServiceBootStart bootStart;
  std::unique_ptr<Server> server;
  base::Clock& clock;
  RunControl& control;
};

// The parts live on the heap behind a unique_ptr, so their addresses stay fixed if the SystemDeps
// is moved.
SystemDeps::SystemDeps(std::shared_ptr<config::Config> conf, base::Clock& clock, std::string updaterService,
                       RunControl& control)
    : parts_(std::make_unique<Parts>(std::move(conf), clock, std::move(updaterService), control)) {}
// Defined here, where Parts is a complete type, so the unique_ptr can destroy it.
SystemDeps::~SystemDeps() = default;

// Every member of the returned Deps is a reference into parts_, valid only while this SystemDeps
// lives.
Deps SystemDeps::deps() {
  Parts& p = *parts_;
  return Deps{p.agentName, p.services, p.processes, p.files, *p.server, p.clock, p.journal, p.bootStart, p.control};
}

}  // namespace upgrade
