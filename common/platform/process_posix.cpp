#include "common/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/base/text.h"
#include "common/platform/output_tail.h"
#include "common/platform/scoped_fd_posix.h"

extern char** environ;

namespace platform {
namespace {

base::Error ErrnoError(const std::string& what, int err) {
  return base::Error::New(what + ": " + std::strerror(err));
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's file name: the target of /proc/PID/exe, which is exact but
// unreadable for other users' processes and kernel threads. Then the kernel's
// command name (/proc/PID/comm), which is cut to 15 bytes, so a long name may
// be shortened there but never mistaken for another full name it is compared
// with.
std::pair<std::string, base::Error> ExeName(const std::string& pid) {
  const std::string dir = "/proc/" + pid;
  char target[4096];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<std::size_t>(n));
    // A program replaced or removed while it runs keeps its old name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return {BaseName(path), {}};
  }
  const int readlink_errno = errno;
  std::ifstream comm(dir + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return {name, {}};
  return {"", ErrnoError("readlink " + dir + "/exe", readlink_errno)};
}

// How long output is still read after the child has ended: a process the
// child started and left running may hold the pipe open for as long as it
// lives, and what the child itself left in the pipe takes far less.
constexpr std::chrono::seconds kGraceAfterExit{1};

bool IsPid(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// One pipe for both streams keeps their order, and one reader draining it
// to the end can never leave the child blocked on a full second pipe.
base::Error OutputPipe(ScopedFd& read_end, ScopedFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return ErrnoError("pipe", errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

// Starts program with standard input from /dev/null and both output streams
// into output. The p variant looks the program up on PATH, as a shell would.
// The child leads a process group of its own, so that it can be ended with
// everything it started, and a terminal's Ctrl+C meant for the caller does
// not cut it short.
base::Error Spawn(const std::string& program, const std::vector<std::string>& args, int output, pid_t* pid) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const int err = ::posix_spawnp(pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return err == 0 ? base::Error() : ErrnoError(text::Sprintf("exec: %q", program), err);
}

// The child as ReadUntilEnd watches it: its pid (which also names its
// process group), when it must have ended, and what became of it.
struct Watch {
  pid_t pid = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  int status = 0;
  bool exited = false;
  bool timedOut = false;
};

// Looks at the child once: reaped when it has ended; ended together with
// everything in its process group when it still runs past the deadline.
base::Error Look(Watch& w) {
  const pid_t done = ::waitpid(w.pid, &w.status, WNOHANG);
  if (done < 0 && errno != EINTR) return ErrnoError("wait", errno);
  if (done == w.pid) {
    w.exited = true;
  } else if (!w.timedOut && w.deadline && std::chrono::steady_clock::now() >= *w.deadline) {
    ::kill(-w.pid, SIGKILL);
    w.timedOut = true;
  }
  return {};
}

// Reads the pipe into out until the child has ended and the pipe is closed;
// once the child has ended, for at most kGraceAfterExit more.
base::Error ReadUntilEnd(int pipe, Watch& w, OutputTail* out) {
  bool open = true;
  std::chrono::steady_clock::time_point give_up;
  char buf[65536];
  for (;;) {
    // Until the child ends, look at it every 50 ms; afterwards read what is
    // left until the pipe closes or the grace period is over.
    int timeout_ms = 50;
    if (w.exited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (!open || left.count() <= 0) break;  // past the grace: a process the child left holds the pipe
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd p{pipe, POLLIN, 0};
    // With the pipe closed by a child that still runs, poll only waits.
    const int ready = ::poll(&p, open ? 1 : 0, timeout_ms);
    if (ready < 0 && errno != EINTR) return ErrnoError("poll", errno);
    if (ready > 0) {
      const ssize_t n = ::read(pipe, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) open = false;
      if (n > 0) out->Append({buf, static_cast<std::size_t>(n)});
    }
    if (!w.exited) {
      if (base::Error err = Look(w)) return err;
      if (w.exited) give_up = std::chrono::steady_clock::now() + kGraceAfterExit;
    }
  }
  return {};
}

// The exit code and error the child's end stands for.
void SetOutcome(const Watch& w, std::optional<std::chrono::nanoseconds> timeLimit, CommandResult& result) {
  const int status = w.status;
  if (w.timedOut) {
    result.timedOut = true;
    result.err = base::Error::New(text::Sprintf("timed out after %v", *timeLimit));
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
    if (result.exitCode != 0) result.err = base::Error::New(text::Sprintf("exit status %d", result.exitCode));
  } else if (WIFSIGNALED(status)) {
    result.err = base::Error::New(text::Sprintf("signal: %s", std::string(strsignal(WTERMSIG(status)))));
  }
}

}  // namespace

std::pair<std::vector<ProcessInfo>, base::Error> ListProcesses() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return {{}, ErrnoError("open /proc", errno)};
  std::vector<ProcessInfo> out;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!IsPid(entry->d_name)) continue;
    ProcessInfo info;
    info.pid = static_cast<std::uint32_t>(std::stoul(entry->d_name));
    std::tie(info.exeName, info.nameErr) = ExeName(entry->d_name);
    out.push_back(std::move(info));
  }
  return {std::move(out), {}};
}

std::string SystemProgram(const std::string& name) { return name; }

void LoadLibrariesFromSystemFolderOnly() {}

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::nanoseconds> timeLimit) {
  CommandResult result;
  ScopedFd read_end;
  ScopedFd write_end;
  if (base::Error err = OutputPipe(read_end, write_end)) {
    result.err = base::Error::Wrap("exec: " + program + ": ", err);
    return result;
  }
  Watch watch;
  if (timeLimit) watch.deadline = std::chrono::steady_clock::now() + *timeLimit;
  const base::Error spawn_err = Spawn(program, args, write_end.get(), &watch.pid);
  // Only the child holds the write end now: the pipe ends when it does.
  write_end.reset();
  if (spawn_err) {
    result.err = spawn_err;
    return result;
  }
  OutputTail output(kCommandOutputKept);
  const base::Error read_err = ReadUntilEnd(read_end.get(), watch, &output);
  result.output = std::move(output).Take();
  if (read_err) {
    result.err = read_err;
    return result;
  }
  SetOutcome(watch, timeLimit, result);
  return result;
}

}  // namespace platform
