#include "common/platform/process.h"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <climits>

#include "common/base/text.h"
#include "common/platform/command_line.h"
#include "common/platform/output_tail.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"

namespace platform {
namespace {

// How long output is still read after the child has ended: a process the
// child started and left running may hold the pipe open for as long as it
// lives, and what the child itself left in the pipe takes far less.
constexpr ULONGLONG kGraceAfterExitMs = 1000;

base::Error LastError(const std::string& what) {
  return base::Error::New(what + ": " + ErrorText(GetLastError()));
}

// Attributes that let the child inherit exactly the given handles, so that
// children started at the same time by other threads never hold our pipe
// (which would keep it open after our child ends).
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritOnly() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

// A name nobody can guess: another program that knew it could create the
// pipe first or connect to ours.
std::pair<std::wstring, base::Error> RandomPipeName() {
  unsigned char bytes[16];
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return {L"", base::Error::New("BCryptGenRandom: " + ErrorText(status))};
  std::wstring name = L"\\\\.\\pipe\\qm-output-";
  constexpr wchar_t kHex[] = L"0123456789abcdef";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return {name, {}};
}

// A security descriptor whose only entry gives this process's user full
// access; protected, so nothing is inherited.
std::pair<ScopedLocalMemory, base::Error> CallerOnly() {
  ScopedKernelHandle token;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {ScopedLocalMemory(), LastError("OpenProcessToken")};
  token.reset(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return {ScopedLocalMemory(), LastError("GetTokenInformation")};
  }
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    return {ScopedLocalMemory(), LastError("ConvertSidToStringSidW")};
  }
  const ScopedLocalMemory sid_text(sid);
  const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return {ScopedLocalMemory(), LastError("security descriptor")};
  }
  return {ScopedLocalMemory(sd), base::Error()};
}

// A pipe whose read end allows overlapped reads, so that reading can wait
// for the child's end at the same time. Anonymous pipes cannot do that; a
// named pipe of a random name, open to this process's user only, is the
// same thing.
base::Error OutputPipe(ScopedFileHandle& read_end, ScopedFileHandle& write_end, SECURITY_ATTRIBUTES& inheritable) {
  auto [name, name_err] = RandomPipeName();
  if (name_err) return name_err;
  auto [descriptor, sd_err] = CallerOnly();
  if (sd_err) return sd_err;
  SECURITY_ATTRIBUTES private_to_us{sizeof private_to_us, descriptor.get(), FALSE};
  read_end.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                  65536, 0, &private_to_us));
  if (!read_end) return LastError("CreateNamedPipeW");
  write_end.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!write_end) return LastError("open pipe");
  return {};
}

// Ends the program and everything it started: the whole job when the
// program could be put in one, else the program alone.
void EndAll(HANDLE job, HANDLE process) {
  constexpr UINT kEndedCode = 1;
  if (job == nullptr || !TerminateJobObject(job, kEndedCode)) TerminateProcess(process, kEndedCode);
}

// What PipeReader watches: the program, the job it runs in (may be null)
// and when it must have ended (ULLONG_MAX for never).
struct Watched {
  HANDLE process;
  HANDLE job;
  ULONGLONG deadline;
};

// Reads the pipe into out until it closes; once the process has ended, for
// at most kGraceAfterExitMs more. A program still running at the deadline is
// ended with its job, and the result says so.
class PipeReader {
 public:
  PipeReader(HANDLE pipe, const Watched& w, bool* timedOut) : pipe_(pipe), w_(w), timedOut_(timedOut) {}
  void ReadInto(OutputTail* out);

 private:
  void NoteExit() {
    exited_ = true;
    giveUp_ = GetTickCount64() + kGraceAfterExitMs;
  }
  void EndIfLate();
  // Milliseconds until the deadline, for a wait while the program runs.
  DWORD UntilDeadline() const;
  // Waits for the read pending on ov while watching the program and its
  // deadline; false when reading must stop.
  bool AwaitRead(OVERLAPPED& ov);

  HANDLE pipe_;
  const Watched& w_;
  bool* timedOut_;
  bool exited_ = false;
  ULONGLONG giveUp_ = 0;
};

void PipeReader::ReadInto(OutputTail* out) {
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return;
  char buf[65536];
  for (unsigned reads = 0;; ++reads) {
    // Data that keeps coming never makes a read wait, so the process and
    // the deadline are also looked at every so often.
    if (!exited_ && reads % 64 == 63) {
      EndIfLate();
      if (WaitForSingleObject(w_.process, 0) == WAIT_OBJECT_0) NoteExit();
    }
    if (exited_ && GetTickCount64() >= giveUp_) return;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (!ReadFile(pipe_, buf, sizeof buf, nullptr, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return;  // ERROR_BROKEN_PIPE: every writer is gone
      if (!AwaitRead(ov)) return;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_, &ov, &n, FALSE)) return;
    out->Append({buf, n});
  }
}

void PipeReader::EndIfLate() {
  if (exited_ || *timedOut_ || GetTickCount64() < w_.deadline) return;
  if (WaitForSingleObject(w_.process, 0) == WAIT_OBJECT_0) return;  // it ended just in time
  EndAll(w_.job, w_.process);
  *timedOut_ = true;
}

DWORD PipeReader::UntilDeadline() const {
  if (*timedOut_ || w_.deadline == ULLONG_MAX) return INFINITE;
  const ULONGLONG now = GetTickCount64();
  return static_cast<DWORD>(std::min<ULONGLONG>(now < w_.deadline ? w_.deadline - now : 0, INFINITE - 1));
}

bool PipeReader::AwaitRead(OVERLAPPED& ov) {
  for (;;) {
    DWORD wait = WAIT_OBJECT_0;
    if (!exited_) {
      const HANDLE both[] = {ov.hEvent, w_.process};
      wait = WaitForMultipleObjects(2, both, FALSE, UntilDeadline());
      if (wait == WAIT_OBJECT_0 + 1) {
        NoteExit();
        continue;
      }
      if (wait == WAIT_TIMEOUT) {
        EndIfLate();
        continue;
      }
    } else {
      const ULONGLONG now = GetTickCount64();
      wait = WaitForSingleObject(ov.hEvent, now < giveUp_ ? static_cast<DWORD>(giveUp_ - now) : 0);
    }
    if (wait == WAIT_OBJECT_0) return true;
    // A process the child left behind holds the pipe open: stop reading.
    DWORD ignored = 0;
    CancelIoEx(pipe_, &ov);
    GetOverlappedResult(pipe_, &ov, &ignored, TRUE);
    return false;
  }
}

// A job for the program, so that everything it starts can be ended with it.
// The program is created suspended and only resumed once it is in the job,
// so nothing it starts can escape. Without a job (the system refuses one),
// only the program itself can be ended.
ScopedKernelHandle JobFor(HANDLE process) {
  ScopedKernelHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job && !AssignProcessToJobObject(job.get(), process)) job.reset();
  return job;
}

ULONGLONG DeadlineTick(std::optional<std::chrono::nanoseconds> timeLimit) {
  if (!timeLimit) return ULLONG_MAX;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(*timeLimit, std::chrono::nanoseconds(0)));
  return GetTickCount64() + static_cast<ULONGLONG>(ms.count());
}

// The started program, and the read end of its output.
struct Child {
  ScopedKernelHandle process;
  ScopedKernelHandle thread;
  ScopedFileHandle output;
};

// Starts program suspended with standard input from NUL and both output
// streams into one pipe. One pipe keeps the streams' order, and one reader
// draining it to the end can never leave the child blocked on a second one.
base::Error StartSuspended(const std::string& program, const std::vector<std::string>& args, Child& child) {
  const std::string started = text::Sprintf("exec: %q", program);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  ScopedFileHandle write_end;
  if (base::Error err = OutputPipe(child.output, write_end, inheritable)) return base::Error::Wrap(started + ": ", err);
  ScopedFileHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
  if (!nul) return LastError(started + ": open NUL");

  InheritOnly inherit({write_end.get(), nul.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = write_end.get();
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
  if (inherit.ok()) {
    startup.lpAttributeList = inherit.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring command_line = Widen(BuildCommandLine(program, args));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup.StartupInfo, &pi)) {
    return LastError(started);
  }
  child.process.reset(pi.hProcess);
  child.thread.reset(pi.hThread);
  // Only the child holds the write end once this returns: the pipe ends
  // when it does.
  return {};
}

}  // namespace

std::pair<std::vector<ProcessInfo>, base::Error> ListProcesses() {
  ScopedFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return {{}, LastError("CreateToolhelp32Snapshot")};
  std::vector<ProcessInfo> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok; ok = Process32NextW(snapshot.get(), &entry)) {
    ProcessInfo info;
    info.pid = entry.th32ProcessID;
    info.exeName = Narrow(entry.szExeFile);
    out.push_back(std::move(info));
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) return {{}, LastError("Process32NextW")};
  return {std::move(out), {}};
}

std::string SystemProgram(const std::string& name) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\System32\\" + name;  // the folder of every installation
  return Narrow(std::wstring_view(folder, n)) + "\\" + name;
}

void LoadLibrariesFromSystemFolderOnly() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::nanoseconds> timeLimit) {
  CommandResult result;
  Child child;
  if (base::Error err = StartSuspended(program, args, child)) {
    result.err = err;
    return result;
  }
  const ScopedKernelHandle job = JobFor(child.process.get());
  const ULONGLONG deadline = DeadlineTick(timeLimit);
  ResumeThread(child.thread.get());

  OutputTail output(kCommandOutputKept);
  const Watched watched{child.process.get(), job.get(), deadline};
  PipeReader(child.output.get(), watched, &result.timedOut).ReadInto(&output);
  result.output = std::move(output).Take();
  WaitForSingleObject(child.process.get(), INFINITE);
  if (result.timedOut) {
    result.err = base::Error::New(text::Sprintf("timed out after %v", *timeLimit));
    return result;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.get(), &code)) {
    result.err = LastError("GetExitCodeProcess");
    return result;
  }
  result.exitCode = static_cast<int>(code);
  if (code != 0) result.err = base::Error::New(text::Sprintf("exit status %d", code));
  return result;
}

}  // namespace platform
