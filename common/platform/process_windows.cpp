#include "common/platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>

#include "common/base/text.h"
#include "common/platform/command_line.h"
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

// A pipe whose read end allows overlapped reads, so that reading can wait
// for the child's end at the same time. Anonymous pipes cannot do that; a
// named pipe of a unique name, for this process only, is the same thing.
base::Error OutputPipe(ScopedFileHandle& read_end, ScopedFileHandle& write_end, SECURITY_ATTRIBUTES& inheritable) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\qm-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial++) + L"-" + std::to_wstring(GetTickCount64());
  read_end.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                  65536, 0, nullptr));
  if (!read_end) return LastError("CreateNamedPipeW");
  write_end.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!write_end) return LastError("open pipe");
  return {};
}

// Reads the pipe into out until it closes; once the process has ended, for
// at most kGraceAfterExitMs more.
void ReadUntilEnd(HANDLE pipe, HANDLE process, std::string* out) {
  ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return;
  bool exited = false;
  ULONGLONG give_up = 0;
  auto noteExit = [&] {
    exited = true;
    give_up = GetTickCount64() + kGraceAfterExitMs;
  };
  char buf[65536];
  for (unsigned reads = 0;; ++reads) {
    // Data that keeps coming never makes a read wait, so the process is
    // also looked at every so often.
    if (!exited && reads % 64 == 63 && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) noteExit();
    if (exited && GetTickCount64() >= give_up) return;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (!ReadFile(pipe, buf, sizeof buf, nullptr, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return;  // ERROR_BROKEN_PIPE: every writer is gone
      for (;;) {
        DWORD wait = WAIT_OBJECT_0;
        if (!exited) {
          const HANDLE both[] = {event.get(), process};
          wait = WaitForMultipleObjects(2, both, FALSE, INFINITE);
          if (wait == WAIT_OBJECT_0 + 1) {
            noteExit();
            continue;
          }
        } else {
          const ULONGLONG now = GetTickCount64();
          wait = WaitForSingleObject(event.get(), now < give_up ? static_cast<DWORD>(give_up - now) : 0);
        }
        if (wait == WAIT_OBJECT_0) break;
        // A process the child left behind holds the pipe open: stop reading.
        DWORD ignored = 0;
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &ignored, TRUE);
        return;
      }
    }
    DWORD n = 0;
    if (!GetOverlappedResult(pipe, &ov, &n, FALSE)) return;
    out->append(buf, n);
  }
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

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args) {
  CommandResult result;
  const std::string started = text::Sprintf("exec: %q", program);

  // One pipe for both streams keeps their order, and one reader draining it
  // to the end can never leave the child blocked on a full second pipe.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  ScopedFileHandle read_end;
  ScopedFileHandle write_end;
  if (base::Error err = OutputPipe(read_end, write_end, inheritable)) {
    result.err = base::Error::Wrap(started + ": ", err);
    return result;
  }
  ScopedFileHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
  if (!nul) {
    result.err = LastError(started + ": open NUL");
    return result;
  }

  InheritOnly inherit({write_end.get(), nul.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = write_end.get();
  DWORD flags = CREATE_NO_WINDOW;
  if (inherit.ok()) {
    startup.lpAttributeList = inherit.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring command_line = Widen(BuildCommandLine(program, args));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup.StartupInfo, &pi)) {
    result.err = LastError(started);
    return result;
  }
  ScopedKernelHandle process(pi.hProcess);
  ScopedKernelHandle thread(pi.hThread);
  // Only the child holds the write end now: the pipe ends when it does.
  write_end.reset();
  nul.reset();

  ReadUntilEnd(read_end.get(), process.get(), &result.output);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    result.err = LastError("GetExitCodeProcess");
    return result;
  }
  result.exitCode = static_cast<int>(code);
  if (code != 0) result.err = base::Error::New(text::Sprintf("exit status %d", code));
  return result;
}

}  // namespace platform
