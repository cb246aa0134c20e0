#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/base/paths.h"
#include "common/platform/process.h"
#include "common/base/text.h"
#include "updatemanager/winservice/service.h"
#include "updatemanager/winservice/systemd_unit.h"

namespace winservice {
namespace {

using namespace std::chrono_literals;

// The unit file is written beside its place with its final mode, flushed and
// renamed over it: systemd never reads a cut or half-permitted unit.
base::Error WriteUnitFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Error::New("write " + temp + ": " + std::strerror(errno));
  bool ok = ::fchmod(fd, 0644) == 0;  // whatever the umask
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = ok ? errno : saved;
    (void)::unlink(temp.c_str());
    return base::Error::New("write " + path + ": " + std::strerror(code));
  }
  return {};
}

constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";

// One word of an ExecStart line: double-quoted, with C escapes, and "%" and
// "$" doubled so systemd expands nothing.
std::string ExecWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Any line break would end the value early and start a directive of its own.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Runs systemctl and keeps what it said in the error.
platform::CommandResult RunSystemctl(const std::string& systemctl, const std::vector<std::string>& args) {
  platform::CommandResult out = platform::RunCommand(systemctl, args);
  if (out.err) {
    std::string said = out.output;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    out.err = base::Error::New(
        text::Sprintf("%s %s: %s %s", systemctl, args.empty() ? "" : args[0], out.err.Text(), said));
  }
  return out;
}

class SystemdService : public Service {
 public:
  SystemdService(Program& program, Config config) : Service(std::move(config)), program_(program) {
    if (config_.UnitDirectory.empty()) config_.UnitDirectory = kDefaultUnitDirectory;
    if (config_.Systemctl.empty()) config_.Systemctl = SystemctlProgram();
    unit_ = SystemdUnitName(config_.Name);
    unit_path_ = paths::Join(config_.UnitDirectory, unit_);
  }

  // systemd starts the process and asks it to stop with SIGTERM, which the
  // program's own signal watcher turns into its stop request.
  base::Error Run() override {
    if (base::Error err = program_.Start()) return err;
    while (!program_.Finished(1s)) {
    }
    return {};
  }

  std::pair<int, base::Error> Status() override {
    if (!Installed()) return {kStatusUnknown, base::Error::New("the service is not installed")};
    const platform::CommandResult out = Systemctl({"is-active", "--", unit_});
    std::string state = out.output;
    while (!state.empty() && (state.back() == '\n' || state.back() == ' ')) state.pop_back();
    if (state == "active" || state == "activating" || state == "reloading") return {kStatusRunning, {}};
    if (state == "inactive" || state == "failed" || state == "deactivating") return {kStatusStopped, {}};
    return {kStatusUnknown, out.err ? out.err : base::Error::New("unknown unit state " + state)};
  }

  base::Error Install() override {
    if (Installed()) return base::Error::New(text::Sprintf("service %s already exists", config_.Name));
    std::string exec = ExecWord(config_.Executable.empty() ? SelfPath() : config_.Executable);
    for (const std::string& arg : config_.Arguments) exec += " " + ExecWord(arg);
    const std::string unit = "[Unit]\nDescription=" + OneLine(config_.Description) +
                             "\nAfter=network-online.target\nWants=network-online.target\n\n"
                             "[Service]\nType=simple\nExecStart=" + exec +
                             "\nRestart=no\nTimeoutStopSec=" +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::max(config_.StopTimeout, config_.BusyStopLimit))
                                                    .count() +
                                            15) +
                             "\n\n[Install]\nWantedBy=multi-user.target\n";
    if (base::Error err = WriteUnitFile(unit_path_, unit)) return err;
    if (base::Error err = Systemctl({"daemon-reload"}).err) return err;
    // Automatic start, as on Windows; switching to manual start disables it.
    return Systemctl({"enable", "--", unit_}).err;
  }

  base::Error Uninstall() override {
    if (!Installed()) return base::Error::New(text::Sprintf("service %s is not installed", config_.Name));
    (void)Systemctl({"disable", "--", unit_});  // an unknown or already disabled unit is no obstacle to removing it
    if (std::remove(unit_path_.c_str()) != 0) {
      return base::Error::New("remove " + unit_path_ + ": " + std::strerror(errno));
    }
    return Systemctl({"daemon-reload"}).err;
  }

  base::Error Start() override { return Systemctl({"start", "--", unit_}).err; }
  base::Error Stop() override { return Systemctl({"stop", "--", unit_}).err; }

 private:
  bool Installed() const {
    struct stat st {};
    return stat(unit_path_.c_str(), &st) == 0;
  }

  platform::CommandResult Systemctl(const std::vector<std::string>& args) const {
    return RunSystemctl(config_.Systemctl, args);
  }

  static std::string SelfPath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
  }

  Program& program_;
  std::string unit_;
  std::string unit_path_;
};

}  // namespace

bool SystemGoingDown() {
  const platform::CommandResult r = platform::RunCommand(SystemctlProgram(), {"is-system-running"}, std::chrono::seconds(5));
  return r.output.rfind("stopping", 0) == 0;
}

// systemctl tells no missing unit from a refused change: both are kChange.
std::pair<BootStartFailure, base::Error> ChangeBootStart(const std::string& serviceName, bool automatic) {
  base::Error err = RunSystemctl(SystemctlProgram(), {automatic ? "enable" : "disable", "--", SystemdUnitName(serviceName)}).err;
  return {err ? BootStartFailure::kChange : BootStartFailure::kNone, err};
}

base::Error SetBootStart(const std::string& serviceName, bool automatic) {
  return ChangeBootStart(serviceName, automatic).second;
}

std::pair<std::unique_ptr<Service>, base::Error> New(Program& program, Config config) {
  if (config.Name.empty()) return {nullptr, base::Error::New("no service name given")};
  // Without a unit folder of the caller's, systemd must be the running init system.
  struct stat st {};
  if (config.UnitDirectory.empty() && stat("/run/systemd/system", &st) != 0) {
    return {nullptr, base::Error::New("systemd is not running on this system")};
  }
  return {std::unique_ptr<Service>(std::make_unique<SystemdService>(program, std::move(config))), base::Error{}};
}

}  // namespace winservice
