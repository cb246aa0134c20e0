#include "common/platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include "common/base/text.h"
#include "common/platform/command_line.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"

namespace platform {
namespace {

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
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inheritable, 0)) {
    result.err = LastError(started + ": pipe");
    return result;
  }
  ScopedKernelHandle read_end(read_raw);
  ScopedKernelHandle write_end(write_raw);
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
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

  char buf[65536];
  DWORD n = 0;
  while (ReadFile(read_end.get(), buf, sizeof buf, &n, nullptr) && n > 0) result.output.append(buf, n);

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
