// Fakes of the engine's seams: a clock that only counts, a service manager
// and process table that follow a script, a file layer that fails on demand
// and a server that hands out a package.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/paths.h"
#include "updatemanager/upgrade/seams.h"
#include "updatemanager/upgrade/upgrade.h"

namespace upgrade_fakes {

// The agent service's name as the entry leaves it; reset() makes it unknown.
class FakeAgentName : public upgrade::AgentServiceName {
 public:
  std::optional<std::string> Get() override { return name; }
  std::optional<std::string> name = std::string("QuillMar Agent");
};

using std::chrono::nanoseconds;

// Pauses return at once and are recorded; a wait ends at once, cancelled
// when the context already is.
class FakeClock : public base::Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return start_ + elapsed; }
  std::chrono::system_clock::time_point WallNow() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
  }
  void Sleep(nanoseconds d) override {
    pauses.push_back(d);
    elapsed += d;
  }
  bool WaitCancelled(const base::Context& ctx, nanoseconds d) override {
    waits.push_back(d);
    if (duringWait) duringWait();
    if (ctx.Cancelled()) return true;
    elapsed += d;
    return false;
  }

  nanoseconds elapsed{0};
  std::function<void()> duringWait;  // what happens while a wait runs (a stop request, say)
  std::vector<nanoseconds> pauses;
  std::vector<nanoseconds> waits;

 private:
  std::chrono::steady_clock::time_point start_{};
};

// One service whose state follows accepted requests.
class FakeServices : public upgrade::ServiceControl {
 public:
  std::pair<winservice::ServiceStatus, base::Error> GetServiceStatus(const std::string& name) override {
    names.insert(name);
    ++statusCalls;
    if (failStatusAt.count(statusCalls)) return {{}, base::Error::New("no service")};
    winservice::ServiceStatus s;
    s.CurrentState = state;
    return {s, {}};
  }
  base::Error StartService(const std::string&) override {
    requests.push_back("start");
    if (refuseStarts > 0) {
      --refuseStarts;
      return base::Error::New("start refused");
    }
    state = winservice::kStateRunning;
    return {};
  }
  base::Error StopService(const std::string&) override {
    requests.push_back("stop");
    if (refuseStops > 0) {
      --refuseStops;
      return base::Error::New("stop refused");
    }
    state = winservice::kStateStopped;
    return {};
  }

  std::uint32_t state = winservice::kStateRunning;
  int refuseStarts = 0;
  int refuseStops = 0;
  std::set<int> failStatusAt;  // 1-based numbers of status queries that fail
  int statusCalls = 0;
  std::vector<std::string> requests;
  std::set<std::string> names;
};

// A process table with agent processes to kill, and the package installer.
class FakeProcesses : public upgrade::Processes {
 public:
  std::pair<std::vector<platform::ProcessInfo>, base::Error> List() override {
    ++lists;
    if (failLists > 0) {
      --failLists;
      return {{}, base::Error::New("no snapshot")};
    }
    return {running, {}};
  }
  platform::CommandResult Run(const std::string& program, const std::vector<std::string>& args,
                              std::optional<nanoseconds> timeLimit) override {
    platform::CommandResult r;
    for (const std::string& a : args) {
      if (a.rfind("--intallType=", 0) == 0) {
        const std::string task = a.substr(13);
        installer.push_back(task);
        installerArgs = args;
        installerProgram = program;
        installerLimits.push_back(timeLimit);
        if (duringTask.count(task)) duringTask.at(task)();
        if (endless.count(task)) {
          // Runs until its limit ends it; without one it would never return.
          EXPECT_TRUE(timeLimit.has_value()) << task << " was run without a time limit";
          r.timedOut = true;
          r.err = base::Error::New("timed out");
          return r;
        }
        r.exitCode = installerExit.count(task) ? installerExit.at(task) : 0;
        if (r.exitCode != 0) r.err = base::Error::New("exit status " + std::to_string(r.exitCode));
        r.output = "installer " + task;
        return r;
      }
    }
    // Anything else is the kill command, whose last word ends in the pid.
    killCommands.push_back(program);
    const std::string& last = args.back();
    const std::uint32_t pid = static_cast<std::uint32_t>(std::stoul(last.substr(last.find_last_of(' ') + 1)));
    if (unkillable.count(pid)) {
      r.exitCode = 128;
      r.err = base::Error::New("exit status 128");
      return r;
    }
    std::erase_if(running, [pid](const platform::ProcessInfo& p) { return p.pid == pid; });
    r.exitCode = 0;
    return r;
  }

  std::vector<platform::ProcessInfo> running;
  std::set<std::uint32_t> unkillable;
  int failLists = 0;
  int lists = 0;
  std::map<std::string, int> installerExit;
  std::set<std::string> endless;                              // tasks that never end by themselves
  std::map<std::string, std::function<void()>> duringTask;    // what happens while a task runs
  std::vector<std::optional<nanoseconds>> installerLimits;
  std::vector<std::string> installer;  // tasks in order
  std::vector<std::string> installerArgs;
  std::string installerProgram;
  std::vector<std::string> killCommands;
};

// The real file layer, failing an operation on a path that contains a text.
class FaultyFileOps : public upgrade::SystemFileOps {
 public:
  struct Fault {
    std::string op;  // "stat", "readdir", "mkdir", "copy-from", "copy-to", "rename", "remove", "removeall"
    std::string pathPart;
  };

  std::pair<std::optional<platform::FileStat>, base::Error> Stat(const std::string& path) override {
    if (base::Error err = Check("stat", path)) return {std::nullopt, err};
    auto result = SystemFileOps::Stat(path);
    const auto t = modTimes.find(paths::ToUtf8(paths::FromUtf8(path).filename()));
    if (result.first && t != modTimes.end()) result.first->modTime = t->second;
    return result;
  }
  std::pair<std::vector<platform::DirEntry>, base::Error> ReadDir(const std::string& path) override {
    if (base::Error err = Check("readdir", path)) return {{}, err};
    return SystemFileOps::ReadDir(path);
  }
  base::Error MakeDirs(const std::string& path, int mode) override {
    if (base::Error err = Check("mkdir", path)) return err;
    return SystemFileOps::MakeDirs(path, mode);
  }
  base::Error MakePrivateDir(const std::string& path) override {
    if (base::Error err = Check("mkdir", path)) return err;
    return SystemFileOps::MakePrivateDir(path);
  }
  base::Error CopyFile(const std::string& src, const std::string& dst) override {
    if (base::Error err = Check("copy-from", src)) return err;
    if (base::Error err = Check("copy-to", dst)) return err;
    return SystemFileOps::CopyFile(src, dst);
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    if (base::Error err = Check("rename", from)) return err;
    return SystemFileOps::Rename(from, to);
  }
  base::Error Remove(const std::string& path) override {
    if (base::Error err = Check("remove", path)) return err;
    return SystemFileOps::Remove(path);
  }
  base::Error RemoveAll(const std::string& path) override {
    if (base::Error err = Check("removeall", path)) return err;
    return SystemFileOps::RemoveAll(path);
  }

  std::vector<Fault> faults;
  // Modification times reported for entries of these names.
  std::map<std::string, std::int64_t> modTimes;

 private:
  base::Error Check(const std::string& op, const std::string& path) const {
    const std::string slashed = Slashed(path);
    for (const Fault& f : faults) {
      if (f.op == op && slashed.find(f.pathPart) != std::string::npos) {
        return base::Error::New(op + " " + path + ": injected fault");
      }
    }
    return {};
  }
  static std::string Slashed(std::string p) {
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    return p;
  }
};

// Patch information, a package written as a real file, extraction of a file
// table into the real folder, and the reports received.
class FakeServer : public upgrade::Server {
 public:
  std::pair<base::Error, std::shared_ptr<config::UpdateDetails>> PatchInformation() override {
    if (infoErr) return {infoErr, nullptr};
    auto d = std::make_shared<config::UpdateDetails>();
    d->Version = answerVersion;
    return {base::Error(), d};
  }
  std::tuple<base::Error, std::string, std::string> DownloadFile(const std::string& downFolder,
                                                                 const config::UpdateDetails&) override {
    const std::string path = paths::Join(downFolder, "patch_1700000000.zip");
    std::ofstream(paths::FromUtf8(path), std::ios::binary) << "zip";
    if (downloadErr) return {downloadErr, "", downloadMessage};
    return {base::Error(), path, ""};
  }
  std::pair<std::vector<std::string>, base::Error> Unzip(const std::string&, const std::string& destination) override {
    std::vector<std::string> written;
    for (const auto& [name, content] : package) {
      const std::string path = paths::Join(destination, name);
      std::filesystem::create_directories(paths::FromUtf8(paths::Dir(path)));
      std::ofstream(paths::FromUtf8(path), std::ios::binary) << content;
      written.push_back(path);
      if (unzipErr) break;  // a failure after the first entry
    }
    return {written, unzipErr};
  }
  base::Error SendPatchStatus(bool status, const std::string& stausmsg) override {
    reports.push_back({status, stausmsg});
    return sendErr;
  }

  base::Error infoErr;
  std::int64_t answerVersion = 1234;
  base::Error downloadErr;
  std::string downloadMessage;
  std::map<std::string, std::string> package;
  base::Error unzipErr;
  base::Error sendErr;
  std::vector<std::pair<bool, std::string>> reports;
};

// The journal in memory, with the phases written in order.
class FakeJournal : public upgrade::Journal {
 public:
  base::Error Write(const upgrade::JournalRecord& record) override {
    if (failWrites) return base::Error::New("disk full");
    stored = record;
    phases.push_back(record.phase);
    return {};
  }
  std::pair<std::optional<upgrade::JournalRecord>, base::Error> Read() override { return {stored, {}}; }
  base::Error Remove() override {
    stored.reset();
    ++removals;
    return {};
  }

  std::optional<upgrade::JournalRecord> stored;
  std::vector<upgrade::Phase> phases;
  bool failWrites = false;
  int removals = 0;
};

class FakeBootStart : public upgrade::BootStart {
 public:
  base::Error SetAutomatic(bool automatic) override {
    settings.push_back(automatic);
    return {};
  }
  std::vector<bool> settings;
};

// An engine over fresh fakes with an empty configuration.
struct FakeBench {
  FakeAgentName agentName;
  FakeClock clock;
  FakeServices services;
  FakeProcesses processes;
  FaultyFileOps files;
  FakeServer server;
  FakeJournal journal;
  FakeBootStart bootStart;
  upgrade::RunControl control;
  upgrade::UpGrade up{std::make_shared<config::Config>(),
                      {agentName, services, processes, files, server, clock, journal, bootStart, control}};
};

}  // namespace upgrade_fakes
