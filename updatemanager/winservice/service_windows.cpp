/*
 * Implements Service over the Windows service control manager. Install, Uninstall, Start, Stop,
 * Status and ChangeBootStart each open their own manager and service handles, and scoped handles
 * close them. Run hands the process to the service dispatcher, which calls ServiceMain on a thread
 * of its own; ServiceMain finds the object through g_running, and Serve registers OnControl,
 * drives the Program and reports each state. Stop requests arrive on the dispatcher thread through
 * OnControl and RequestStop, while Serve's loop watches stop_requested_; both report through
 * Report, which serialises status updates under a mutex.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/base/text.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "updatemanager/winservice/service.h"

namespace winservice {
namespace {

using platform::ScopedRegistryKey;
using platform::ScopedServiceHandle;
using namespace std::chrono_literals;

// The trailing backslash lets the service name be appended directly to form the event-log source
// key, both in AddEventSource and in Uninstall.
constexpr wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// How long the manager is told to expect between two progress reports while stopping.
constexpr DWORD kStopWaitHintMs = 3000;

// Takes the LSTATUS codes the registry calls return, as well as GetLastError values.
base::Error Win32Error(DWORD code) { return base::Error::New(platform::ErrorText(code)); }
base::Error LastError() { return Win32Error(GetLastError()); }

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuoteArg(const std::wstring& arg) {
  // An argument with no whitespace or quote passes through as is. An empty one must be quoted, or
  // it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes are counted and written only once the next character is known, because their
  // meaning depends on whether a quote follows. Example: a\"b becomes "a\\\"b".
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  out += L'"';
  return out;
}

// Starts at MAX_PATH and doubles the buffer while GetModuleFileNameW fills it completely, which is
// how that call signals truncation. A failed call returns 0, so the path comes back empty.
std::wstring RunningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Declared ahead so that g_running can point to it.
class WindowsService;
// The dispatcher calls ServiceMain without a context argument; the one
// service this process runs is reached through this pointer, set by Run
// before the dispatcher starts.
std::atomic<WindowsService*> g_running{nullptr};

class WindowsService : public Service {
 public:
  WindowsService(Program& program, Config config) : Service(std::move(config)), program_(program) {}

  // Blocks in StartServiceCtrlDispatcherW until the service has reported SERVICE_STOPPED.
  // g_running must be set before the call, because ServiceMain may run at once. When the process
  // was not started by the manager, the dispatcher call fails and that error is returned.
  base::Error Run() override {
    std::wstring name = platform::Widen(config_.Name);
    // The table ends with a null entry; the wide name must stay alive for the whole dispatcher
    // call.
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &WindowsService::ServiceMain}, {nullptr, nullptr}};
    g_running = this;
    const BOOL ok = StartServiceCtrlDispatcherW(table);
    g_running = nullptr;
    if (!ok) return LastError();
    return {};
  }

  std::pair<int, base::Error> Status() override {
    // Asks only for query access, so callers without the right to control the service can still
    // read its state.
    auto [manager, service, err] = Open(SERVICE_QUERY_STATUS);
    if (err) return {kStatusUnknown, err};
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return {kStatusUnknown, LastError()};
    switch (status.dwCurrentState) {
      case SERVICE_RUNNING:
      case SERVICE_START_PENDING:
        return {kStatusRunning, {}};
      case SERVICE_STOPPED:
      case SERVICE_STOP_PENDING:
      case SERVICE_PAUSE_PENDING:
      case SERVICE_PAUSED:
      case SERVICE_CONTINUE_PENDING:
        return {kStatusStopped, {}};
      default:
        return {kStatusUnknown, base::Error::New(text::Sprintf("unknown service state %d", status.dwCurrentState))};
    }
  }

  base::Error Install() override {
    ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return LastError();
    const std::wstring name = platform::Widen(config_.Name);
    // An existing service is reported, not overwritten; the probe handle closes at the end of the
    // if.
    if (ScopedServiceHandle existing(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS)); existing) {
      return base::Error::New(text::Sprintf("service %s already exists", config_.Name));
    }
    // The executable and each argument are quoted, so a path with spaces stays one word on the
    // manager's command line.
    std::wstring command = QuoteArg(config_.Executable.empty() ? RunningExecutable() : platform::Widen(config_.Executable));
    for (const std::string& arg : config_.Arguments) command += L" " + QuoteArg(platform::Widen(arg));
    const std::wstring display = platform::Widen(config_.DisplayName);
    // No account name: the local system account.
    ScopedServiceHandle service(CreateServiceW(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                               command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    // From here on, a failure deletes the new service through Undo, so no half-configured entry
    // stays registered.
    if (!service) return LastError();
    std::wstring description = platform::Widen(config_.Description);
    // An empty description leaves the manager's description unset.
    if (!description.empty()) {
      SERVICE_DESCRIPTIONW info{description.data()};
      if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info)) return Undo(service, LastError());
    }
    if (base::Error err = AddEventSource(name)) {
      return Undo(service, base::Error::Wrap("SetupEventLogSource() failed: ", err));
    }
    return {};
  }

  // Deletes the service first and its event-log key second. A key already gone counts as success;
  // any other registry error is returned after the service is already marked for deletion.
  base::Error Uninstall() override {
    ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return LastError();
    const std::wstring name = platform::Widen(config_.Name);
    // DELETE access is all it needs; any open failure, not only a missing service, reads as not
    // installed.
    ScopedServiceHandle service(OpenServiceW(manager.get(), name.c_str(), DELETE));
    if (!service) return base::Error::New(text::Sprintf("service %s is not installed", config_.Name));
    if (!DeleteService(service.get())) return LastError();
    const std::wstring key = std::wstring(kEventLogKey) + name;
    if (const LSTATUS rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str()); rc != ERROR_SUCCESS &&
                                                                          rc != ERROR_FILE_NOT_FOUND) {
      return base::Error::Wrap("RemoveEventLogSource() failed: ", Win32Error(static_cast<DWORD>(rc)));
    }
    return {};
  }

  // Only asks the manager to start, and returns without waiting for SERVICE_RUNNING.
  base::Error Start() override {
    auto [manager, service, err] = Open(SERVICE_START);
    if (err) return err;
    if (!StartServiceW(service.get(), 0, nullptr)) return LastError();
    return {};
  }

  // Needs SERVICE_QUERY_STATUS as well as SERVICE_STOP, because it polls the state before and
  // after the control.
  base::Error Stop() override {
    auto [manager, service, err] = Open(SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (err) return err;
    SERVICE_STATUS status{};
    // A service that is still starting accepts no stop yet.
    const auto start_deadline = std::chrono::steady_clock::now() + 10s;
    // A failed query also ends this wait, and the stop is sent anyway.
    while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_START_PENDING &&
           std::chrono::steady_clock::now() < start_deadline) {
      std::this_thread::sleep_for(100ms);
    }
    // ControlService fills status with the state right after the request, so a service that is
    // already stopped skips the loop below.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return LastError();
    // The service may take its whole stop allowance to finish; wait a little beyond it.
    const auto deadline = std::chrono::steady_clock::now() + config_.StopTimeout + 5s;
    while (status.dwCurrentState != SERVICE_STOPPED) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return base::Error::New(text::Sprintf("timeout waiting for service to go to state=%d", SERVICE_STOPPED));
      }
      std::this_thread::sleep_for(100ms);
      if (!QueryServiceStatus(service.get(), &status)) return LastError();
    }
    return {};
  }

 private:
  struct Opened {
    ScopedServiceHandle manager;
    ScopedServiceHandle service;
    base::Error err;
  };

  // Connects with SC_MANAGER_CONNECT only, and opens the service with exactly the access the
  // caller passes. Both handles travel back in the result and close when the caller's structured
  // binding goes out of scope.
  Opened Open(DWORD access) const {
    Opened o;
    o.manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!o.manager) {
      o.err = LastError();
      return o;
    }
    const std::wstring name = platform::Widen(config_.Name);
    o.service.reset(OpenServiceW(o.manager.get(), name.c_str(), access));
    if (!o.service) o.err = LastError();
    return o;
  }

  // Takes back a half-made installation and returns why it failed.
  static base::Error Undo(const ScopedServiceHandle& service, base::Error why) {
    (void)DeleteService(service.get());  // best effort: the original failure is what matters
    return why;
  }

  // Creates the key, or opens it if it already exists, then overwrites the message file and the
  // error, warning and information types.
  static base::Error AddEventSource(const std::wstring& name) {
    const std::wstring path = std::wstring(kEventLogKey) + name;
    HKEY raw = nullptr;
    if (const LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE, nullptr, &raw, nullptr);
        rc != ERROR_SUCCESS) {
      return Win32Error(static_cast<DWORD>(rc));
    }
    ScopedRegistryKey key(raw);
    // The system's generic message file renders any text the service reports.
    const std::wstring file = L"%SystemRoot%\\System32\\EventCreate.exe";
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The byte length includes the terminating null, as registry strings need.
    LSTATUS rc = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(file.c_str()),
                                static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS) {
      rc = RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                          sizeof types);
    }
    if (rc != ERROR_SUCCESS) return Win32Error(static_cast<DWORD>(rc));
    return {};
  }

  // --- running under the manager ---

  static void WINAPI ServiceMain(DWORD, LPWSTR*) {
    // With g_running null, no handler is registered and nothing is reported.
    if (WindowsService* self = g_running.load()) self->Serve();
  }

  // Runs on the dispatcher thread; context is the this that Serve passed at registration. A stop,
  // shutdown or preshutdown goes to RequestStop; interrogate simply succeeds, and any other
  // control is refused.
  static DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
    auto* self = static_cast<WindowsService*>(context);
    switch (control) {
      case SERVICE_CONTROL_STOP:
        self->RequestStop(false);
        return NO_ERROR;
      case SERVICE_CONTROL_SHUTDOWN:
      case SERVICE_CONTROL_PRESHUTDOWN:
        self->RequestStop(true);
        return NO_ERROR;
      case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
      default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  // Runs on the thread the dispatcher gave ServiceMain. Once Serve has reported SERVICE_STOPPED,
  // the dispatcher call in Run may return.
  void Serve() {
    const std::wstring name = platform::Widen(config_.Name);
    status_handle_ = RegisterServiceCtrlHandlerExW(name.c_str(), &WindowsService::OnControl, this);
    // Without a status handle nothing can be reported to the manager, so Serve just returns.
    if (status_handle_ == nullptr) return;
    Report(SERVICE_START_PENDING, 0);
    // A failed start is reported as a service-specific error, which Report turns into code 1.
    // Serve then returns without waiting for the work.
    if (base::Error err = program_.Start()) {
      Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR);
      return;
    }
    Report(SERVICE_RUNNING, 0);

    // Until the work ends by itself or a stop request arrives.
    while (!program_.Finished(200ms)) {
      if (!stop_requested_) continue;
      // Stopping: the work still has its last steps to take (the final
      // report, the closing lines, the log flush). The manager hears from us
      // every second, for StopTimeout, and for as long beyond it as the work
      // is busy (files changing); only then is it told that the service
      // stopped, and only then may the process end.
      const auto deadline = std::chrono::steady_clock::now() + config_.StopTimeout;
      while (!program_.Finished(1s) && (std::chrono::steady_clock::now() < deadline || program_.Busy())) {
        Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
      }
      break;
    }
    // Reached both when the work ends on its own and after a stop.
    Report(SERVICE_STOPPED, 0);
  }

  void RequestStop(bool shutdown) {
    // exchange lets only the first of several stop or shutdown requests act; later ones return
    // without reporting or calling the program again.
    if (stop_requested_.exchange(true)) return;
    // Answers the manager at once, before Serve's loop sees the flag.
    Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
    // Either only closes the stop event; neither can fail in a way the manager could use.
    (void)(shutdown ? program_.Shutdown() : program_.Stop());
  }

  void Report(DWORD state, DWORD wait_hint, DWORD exit_code = NO_ERROR) {
    // Holding the lock keeps the checkpoint increment and SetServiceStatus together, so reports
    // from both threads reach the manager with checkpoints in order.
    std::lock_guard lock(status_mu_);
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Only the running state accepts controls; pending and stopped states accept none, which is
    // why Stop waits out START_PENDING.
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    status.dwWin32ExitCode = exit_code;
    status.dwServiceSpecificExitCode = exit_code == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // The counter is never reset: START_PENDING sends 1, RUNNING sends 0, and the stop reports
    // send 2, 3 and so on.
    status.dwCheckPoint = pending ? ++checkpoint_ : 0;
    status.dwWaitHint = wait_hint;
    SetServiceStatus(status_handle_, &status);
  }

  Program& program_;
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
  std::atomic<bool> stop_requested_{false};
  std::mutex status_mu_;  // the dispatcher and the service thread both report
  DWORD checkpoint_ = 0;
};

}  // namespace

// A nonzero metric means a shutdown is already in progress.
bool SystemGoingDown() { return GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }

// Each step that can fail maps to its own BootStartFailure, carrying the Win32 text of the call
// that failed.
std::pair<BootStartFailure, base::Error> ChangeBootStart(const std::string& serviceName, bool automatic) {
  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return {BootStartFailure::kManager, LastError()};
  ScopedServiceHandle service(OpenServiceW(manager.get(), platform::Widen(serviceName).c_str(), SERVICE_CHANGE_CONFIG));
  if (!service) return {BootStartFailure::kService, LastError()};
  // SERVICE_NO_CHANGE and the null pointers leave the type, error control, path, account and every
  // other setting as they are; only the start type changes, to automatic or demand.
  if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, automatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                            SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return {BootStartFailure::kChange, LastError()};
  }
  return {BootStartFailure::kNone, {}};
}

base::Error SetBootStart(const std::string& serviceName, bool automatic) {
  return ChangeBootStart(serviceName, automatic).second;
}

std::pair<std::unique_ptr<Service>, base::Error> New(Program& program, Config config) {
  // No manager is contacted here; an unreachable one shows up only when a method opens it.
  if (config.Name.empty()) return {nullptr, base::Error::New("no service name given")};
  return {std::unique_ptr<Service>(std::make_unique<WindowsService>(program, std::move(config))), base::Error{}};
}

}  // namespace winservice
