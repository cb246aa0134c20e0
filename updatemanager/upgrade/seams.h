// What the upgrade engine acts through. The run gets one of each at
// construction: the system's own in the program, fakes in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/platform/fs.h"
#include "common/platform/process.h"
#include "updatemanager/config/config.h"
#include "updatemanager/upgrade/journal.h"
#include "updatemanager/winservice/service_control.h"

namespace upgrade {

// The agent's service, by name.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual std::pair<winservice::ServiceStatus, base::Error> GetServiceStatus(const std::string& name) = 0;
  // Asks for a start; does not wait for the service to run.
  virtual base::Error StartService(const std::string& name) = 0;
  // Sends the stop control and waits for the stopped state.
  virtual base::Error StopService(const std::string& name) = 0;
};

// The machine's processes and child programs.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual std::pair<std::vector<platform::ProcessInfo>, base::Error> List() = 0;
  // timeLimit as platform::RunCommand: past it the program and its children are ended.
  virtual platform::CommandResult Run(const std::string& program, const std::vector<std::string>& args,
                                      std::optional<std::chrono::nanoseconds> timeLimit = std::nullopt) = 0;
};

// Tree operations on the installation and the patch folder.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual std::pair<std::optional<platform::FileStat>, base::Error> Stat(const std::string& path) = 0;
  virtual std::pair<std::vector<platform::DirEntry>, base::Error> ReadDir(const std::string& path) = 0;
  virtual base::Error MakeDirs(const std::string& path, int mode) = 0;
  // As platform::MakePrivateDir and platform::CheckTrustedDir.
  virtual base::Error MakePrivateDir(const std::string& path) = 0;
  virtual base::Error CheckTrustedDir(const std::string& path) = 0;
  virtual base::Error CopyFile(const std::string& src, const std::string& dst) = 0;
  virtual base::Error Rename(const std::string& from, const std::string& to) = 0;
  virtual base::Error Remove(const std::string& path) = 0;
  virtual base::Error RemoveAll(const std::string& path) = 0;
  virtual base::Error Chmod(const std::string& path, int mode) = 0;
  // The bytes that may still be written on the volume that holds path.
  virtual std::pair<std::uint64_t, base::Error> FreeBytes(const std::string& path) = 0;
};

// The management server's conversations and the package they deliver.
class Server {
 public:
  virtual ~Server() = default;
  virtual std::pair<base::Error, std::shared_ptr<config::UpdateDetails>> PatchInformation() = 0;
  // (error, package path, message for the server), as downloadFile.
  virtual std::tuple<base::Error, std::string, std::string> DownloadFile(const std::string& downFolder,
                                                                         const config::UpdateDetails& details) = 0;
  virtual std::pair<std::vector<std::string>, base::Error> Unzip(const std::string& src,
                                                                 const std::string& destination) = 0;
  virtual base::Error SendPatchStatus(bool status, const std::string& stausmsg) = 0;
};

// The management server over HTTP for conf. A downloaded package stays open
// from its MD5 check to its extraction, which reads it through that handle.
std::unique_ptr<Server> NewHttpServer(std::shared_ptr<config::Config> conf, base::Clock& clock);

// Where the agent's service name comes from; asked at each start and stop.
class AgentServiceName {
 public:
  virtual ~AgentServiceName() = default;
  // The name; none when it is not known.
  virtual std::optional<std::string> Get() = 0;
};

// The name kept in TovrinMemory as "windowsservice_name", as the entry and
// the tenant reading leave it.
class MemoryServiceName : public AgentServiceName {
 public:
  std::optional<std::string> Get() override;
};

// The updater's own service start at boot: automatic while a journal exists,
// so that a power cut in the middle of an upgrade is repaired by the boot.
class BootStart {
 public:
  virtual ~BootStart() = default;
  virtual base::Error SetAutomatic(bool automatic) = 0;
};

// What the run and its supervisor (the signal watcher, the service wrapper)
// tell each other across tasks.
class RunControl {
 public:
  // Set by the run while the agent may be down or its files mixed: a stop
  // request then waits for the run instead of ending the process.
  void SetChangingFiles(bool on) { changing_ = on; }
  bool ChangingFiles() const { return changing_; }
  // Set by the supervisor before it cancels the run when the stop comes from
  // a machine shutdown or log-off: that is no confirmation of a new agent.
  void NoteShutdown() { shutdown_ = true; }
  bool ShuttingDown() const { return shutdown_; }

 private:
  std::atomic<bool> changing_{false};
  std::atomic<bool> shutdown_{false};
};

struct Deps {
  AgentServiceName& agentName;
  ServiceControl& services;
  Processes& processes;
  FileOps& files;
  Server& server;
  base::Clock& clock;
  Journal& journal;
  BootStart& bootStart;
  RunControl& control;
};

// The file layer as the engine's FileOps.
class SystemFileOps : public FileOps {
 public:
  std::pair<std::optional<platform::FileStat>, base::Error> Stat(const std::string& path) override;
  std::pair<std::vector<platform::DirEntry>, base::Error> ReadDir(const std::string& path) override;
  base::Error MakeDirs(const std::string& path, int mode) override;
  base::Error MakePrivateDir(const std::string& path) override;
  base::Error CheckTrustedDir(const std::string& path) override;
  base::Error CopyFile(const std::string& src, const std::string& dst) override;
  base::Error Rename(const std::string& from, const std::string& to) override;
  base::Error Remove(const std::string& path) override;
  base::Error RemoveAll(const std::string& path) override;
  base::Error Chmod(const std::string& path, int mode) override;
  std::pair<std::uint64_t, base::Error> FreeBytes(const std::string& path) override;
};

// The real platform and server for one run over conf: the agent's name from
// TovrinMemory, service manager, process table, file layer, HTTP
// conversations and the given clock.
class SystemDeps {
 public:
  // updaterService: the updater's own service, whose start at boot follows the journal.
  SystemDeps(std::shared_ptr<config::Config> conf, base::Clock& clock, std::string updaterService,
             RunControl& control);
  ~SystemDeps();
  Deps deps();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace upgrade
