// Fakes of the engine's seams: a clock that only counts, a service manager
// and process table that follow a script, a file layer that fails on demand
// and a server that hands out a package. Each fake notes what it is asked to
// do on one timeline shared by all, so a test sees the order of the steps
// across them.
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
#include "common/testing/fake_clock.h"
#include "updatemanager/upgrade/seams.h"
#include "updatemanager/upgrade/upgrade.h"

namespace upgrade_fakes {

using std::chrono::nanoseconds;

// What every fake was asked to do, in order, as short lines.
class Timeline {
 public:
  void Note(std::string event) { events_.push_back(std::move(event)); }
  const std::vector<std::string>& Events() const { return events_; }

 private:
  std::vector<std::string> events_;
};

// A fake's link to the timeline; a fake without one notes nothing.
class Noting {
 public:
  Timeline* timeline = nullptr;

 protected:
  void Note(std::string event) const {
    if (timeline) timeline->Note(std::move(event));
  }
};

inline std::string Seconds(nanoseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s";
}

// The agent service's name as the entry leaves it; reset() makes it unknown.
class FakeAgentName : public upgrade::AgentServiceName {
 public:
  std::optional<std::string> Get() override { return name; }
  std::optional<std::string> name = std::string("QuillMar Agent");
};

// The shared fake clock, whose waits may run something first (the new
// agent's stop request, say).
class FakeClock : public testing_support::FakeClock, public Noting {
 public:
  void Sleep(nanoseconds d) override {
    Note("sleep " + Seconds(d));
    testing_support::FakeClock::Sleep(d);
  }
  bool WaitCancelled(const base::Context& ctx, nanoseconds d) override {
    Note("wait " + Seconds(d));
    if (duringWait) duringWait();
    return testing_support::FakeClock::WaitCancelled(ctx, d);
  }

  std::function<void()> duringWait;
};

// One service whose state follows accepted requests.
class FakeServices : public upgrade::ServiceControl, public Noting {
 public:
  std::pair<winservice::ServiceStatus, base::Error> GetServiceStatus(const std::string& name) override {
    names.insert(name);
    ++statusCalls;
    if (failStatusAt.count(statusCalls)) {
      Note("status fails");
      return {{}, base::Error::New("no service")};
    }
    winservice::ServiceStatus s;
    s.CurrentState = state;
    return {s, {}};
  }
  base::Error StartService(const std::string&) override {
    requests.push_back("start");
    Note("start");
    if (refuseStarts > 0) {
      --refuseStarts;
      Note("start refused");
      return base::Error::New("start refused");
    }
    state = winservice::kStateRunning;
    return {};
  }
  base::Error StopService(const std::string&) override {
    requests.push_back("stop");
    Note("stop");
    if (refuseStops > 0) {
      --refuseStops;
      Note("stop refused");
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
class FakeProcesses : public upgrade::Processes, public Noting {
 public:
  std::pair<std::vector<platform::ProcessInfo>, base::Error> List() override {
    ++lists;
    if (failLists > 0) {
      --failLists;
      Note("list fails");
      return {{}, base::Error::New("no snapshot")};
    }
    Note("list");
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
        Note("installer " + task);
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
    Note("kill " + std::to_string(pid));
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
class FaultyFileOps : public upgrade::SystemFileOps, public Noting {
 public:
  struct Fault {
    std::string op;  // "stat", "readdir", "mkdir", "copy-from", "copy-to", "rename", "remove", "removeall", "freebytes"
    std::string pathPart;
    int times = -1;  // how many times it fails before the operation works; -1: always
    std::function<void()> then = nullptr;  // what else happens each time it fails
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
    Note("mkdir " + Area(path));
    if (base::Error err = Check("mkdir", path)) return err;
    return SystemFileOps::MakeDirs(path, mode);
  }
  base::Error MakePrivateDir(const std::string& path) override {
    Note("mkdir private " + Area(path));
    if (base::Error err = Check("mkdir", path)) return err;
    return SystemFileOps::MakePrivateDir(path);
  }
  base::Error CopyFile(const std::string& src, const std::string& dst) override {
    Note("copy " + Area(src) + " > " + Area(dst));
    if (base::Error err = Check("copy-from", src)) return err;
    if (base::Error err = Check("copy-to", dst)) return err;
    return SystemFileOps::CopyFile(src, dst);
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    Note("rename " + Area(from) + " > " + Area(to));
    if (base::Error err = Check("rename", from)) return err;
    return SystemFileOps::Rename(from, to);
  }
  base::Error Remove(const std::string& path) override {
    Note("remove " + Area(path));
    if (base::Error err = Check("remove", path)) return err;
    return SystemFileOps::Remove(path);
  }
  base::Error RemoveAll(const std::string& path) override {
    Note("removeall " + Area(path));
    if (base::Error err = Check("removeall", path)) return err;
    return SystemFileOps::RemoveAll(path);
  }

  std::pair<std::uint64_t, base::Error> FreeBytes(const std::string& path) override {
    if (base::Error err = Check("freebytes", path)) return {0, err};
    if (freeBytes) return {*freeBytes, {}};
    return SystemFileOps::FreeBytes(path);
  }

  std::vector<Fault> faults;
  // The free space reported instead of the volume's.
  std::optional<std::uint64_t> freeBytes;
  // Modification times reported for entries of these names.
  std::map<std::string, std::int64_t> modTimes;
  // The installation and the version the timeline names areas of; without
  // a home the timeline gets the whole path.
  std::string home;
  std::string version = "1234";

 private:
  // The part of the installation a path lies in: "backup", "extracted",
  // "download" (the rest of patch/<version>), "failedupgrade", "patch" (other
  // files there) or "home".
  std::string Area(const std::string& path) const {
    const std::string p = Slashed(path);
    const std::string h = Slashed(home) + "/";
    if (!home.empty() && p == Slashed(home)) return "home";
    if (home.empty() || p.rfind(h, 0) != 0) return p;
    const std::string rel = p.substr(h.size());
    const std::string download = "patch/" + version;
    for (const char* sub : {"/backup", "/extracted"}) {
      const std::string prefix = download + sub;
      if (rel == prefix || rel.rfind(prefix + "/", 0) == 0) return sub + 1;
    }
    if (rel == download || rel.rfind(download + "/", 0) == 0) return "download";
    if (rel.rfind("patch/failedupgrade", 0) == 0) return "failedupgrade";
    if (rel.rfind("patch/", 0) == 0) return "patch";
    return "home";
  }
  base::Error Check(const std::string& op, const std::string& path) {
    const std::string slashed = Slashed(path);
    for (Fault& f : faults) {
      if (f.op == op && slashed.find(f.pathPart) != std::string::npos && f.times != 0) {
        if (f.times > 0) --f.times;
        if (f.then) f.then();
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
class FakeServer : public upgrade::Server, public Noting {
 public:
  std::pair<base::Error, std::shared_ptr<config::UpdateDetails>> PatchInformation() override {
    Note("patch information");
    if (infoErr) return {infoErr, nullptr};
    auto d = std::make_shared<config::UpdateDetails>();
    d->Version = answerVersion;
    return {base::Error(), d};
  }
  std::tuple<base::Error, std::string, std::string> DownloadFile(const std::string& downFolder,
                                                                 const config::UpdateDetails&) override {
    Note("download");
    const std::string path = paths::Join(downFolder, "patch_1700000000.zip");
    std::ofstream(paths::FromUtf8(path), std::ios::binary) << "zip";
    if (downloadErr) return {downloadErr, "", downloadMessage};
    return {base::Error(), path, ""};
  }
  std::pair<std::vector<std::string>, base::Error> Unzip(const std::string&, const std::string& destination) override {
    Note("unzip");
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
    Note(status ? "report true" : "report false");
    reports.push_back({status, stausmsg});
    if (duringReport) duringReport();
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
  std::function<void()> duringReport;  // what a test looks at while a report goes out
};

// The journal in memory, with the phases written in order.
class FakeJournal : public upgrade::Journal, public Noting {
 public:
  base::Error Write(const upgrade::JournalRecord& record) override {
    Note(std::string("journal ") + upgrade::PhaseName(record.phase) + (failWrites ? " fails" : ""));
    if (failWrites) return base::Error::New("disk full");
    stored = record;
    phases.push_back(record.phase);
    return {};
  }
  std::pair<std::optional<upgrade::JournalRecord>, base::Error> Read() override {
    Note(stored ? "journal read: one" : "journal read: none");
    return {stored, {}};
  }
  base::Error Remove() override {
    Note("journal remove");
    stored.reset();
    ++removals;
    return {};
  }

  std::optional<upgrade::JournalRecord> stored;
  std::vector<upgrade::Phase> phases;
  bool failWrites = false;
  int removals = 0;
};

class FakeBootStart : public upgrade::BootStart, public Noting {
 public:
  base::Error SetAutomatic(bool automatic) override {
    Note(automatic ? "boot start automatic" : "boot start manual");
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
