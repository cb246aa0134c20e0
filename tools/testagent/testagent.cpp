// A stand-in for the agent's Windows service, run by the service control
// manager. Its behaviour is fixed by the arguments of its binary path, set
// when the service is created:
//
//   testagent.exe --name=SERVICE [--stop=accept|refuse|pending:SECONDS]
//                 [--confirm=OTHER_SERVICE] [--log=FILE]
//
//   --name     the service's own name (required: it registers under it).
//   --stop     accept (default): a stop request stops it.
//              refuse: it does not accept the stop control at all.
//              pending:N: it goes to stop pending and stays there N seconds
//              before it stops (a large N keeps it there until it is killed).
//   --confirm  once running, ask OTHER_SERVICE to stop, as a new agent
//              confirms an upgrade to the updater; retried once a second for
//              up to 60 s while the request is refused.
//   --log      append one line per event ("running", "stop requested",
//              "stopped", "confirm OTHER: ok" or "confirm OTHER: failed N").
//
// A file "agent-confirm.txt" beside the executable, when present, names the
// service to confirm to on its first line, as --confirm does. The setting
// then travels with the agent's files: an upgrade package that carries it
// makes the new agent confirm, while the old agent, started by the same
// service definition, does not.
//
// Copied as quillmar.exe, the same binary is also what the updater kills.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/args.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"

namespace {

struct Options {
  std::wstring name;
  enum class Stop { kAccept, kRefuse, kPending } stop = Stop::kAccept;
  DWORD pendingSeconds = 0;
  std::wstring confirm;
  std::string log;
};

// The one service this process runs. ServiceMain receives no context of
// ours, so it finds the agent through the one global below.
struct Agent {
  Options options;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  platform::ScopedKernelHandle stopEvent;
  std::atomic<DWORD> checkPoint{0};
};
Agent* g_agent = nullptr;

void Log(const std::string& line) {
  if (g_agent == nullptr || g_agent->options.log.empty()) return;
  if (FILE* f = _wfopen(platform::Widen(g_agent->options.log).c_str(), L"a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void Report(DWORD state, DWORD waitHintMs = 0) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  const bool acceptsStop = g_agent->options.stop != Options::Stop::kRefuse;
  s.dwControlsAccepted = (state == SERVICE_RUNNING && acceptsStop) ? SERVICE_ACCEPT_STOP : 0;
  s.dwWaitHint = waitHintMs;
  s.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : ++g_agent->checkPoint;
  SetServiceStatus(g_agent->statusHandle, &s);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void* context) {
  auto* agent = static_cast<Agent*>(context);
  if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
  if (control != SERVICE_CONTROL_STOP) return ERROR_CALL_NOT_IMPLEMENTED;
  Log("stop requested");
  Report(SERVICE_STOP_PENDING, 3000);
  SetEvent(agent->stopEvent.get());
  return NO_ERROR;
}

// Asks another service to stop, as often as it takes within a minute.
void Confirm(const std::wstring& other) {
  const std::string name = platform::Narrow(other);
  DWORD last = 0;
  for (int attempt = 0; attempt < 60; ++attempt) {
    platform::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    platform::ScopedServiceHandle service(
        manager ? OpenServiceW(manager.get(), other.c_str(), SERVICE_STOP) : nullptr);
    SERVICE_STATUS status{};
    if (service && ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
      Log("confirm " + name + ": ok");
      return;
    }
    last = GetLastError();
    if (WaitForSingleObject(g_agent->stopEvent.get(), 1000) == WAIT_OBJECT_0) break;
  }
  Log("confirm " + name + ": failed " + std::to_string(last));
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_agent->statusHandle = RegisterServiceCtrlHandlerExW(g_agent->options.name.c_str(), Handler, g_agent);
  if (g_agent->statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING, 3000);
  Report(SERVICE_RUNNING);
  Log("running");

  std::thread confirmer;
  if (!g_agent->options.confirm.empty()) confirmer = std::thread(Confirm, g_agent->options.confirm);

  WaitForSingleObject(g_agent->stopEvent.get(), INFINITE);
  if (g_agent->options.stop == Options::Stop::kPending) {
    for (DWORD s = 0; s < g_agent->options.pendingSeconds; ++s) {
      Sleep(1000);
      Report(SERVICE_STOP_PENDING, 3000);
    }
  }
  if (confirmer.joinable()) confirmer.join();
  Log("stopped");
  Report(SERVICE_STOPPED);
}

// The first line of agent-confirm.txt in the executable's folder, if any.
std::wstring ConfirmFromFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"agent-confirm.txt";
  FILE* f = _wfopen(path.c_str(), L"r");
  if (f == nullptr) return L"";
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return L"";
  std::string name = line;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return platform::Widen(name);
}

bool Parse(const std::vector<std::string>& args, Options* out) {
  out->confirm = ConfirmFromFile();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&a](const char* prefix) -> const char* {
      const std::size_t n = std::strlen(prefix);
      return a.compare(0, n, prefix) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = value("--name=")) {
      out->name = platform::Widen(v);
    } else if (const char* v = value("--stop=")) {
      const std::string mode = v;
      if (mode == "accept") {
        out->stop = Options::Stop::kAccept;
      } else if (mode == "refuse") {
        out->stop = Options::Stop::kRefuse;
      } else if (mode.rfind("pending:", 0) == 0) {
        out->stop = Options::Stop::kPending;
        out->pendingSeconds = static_cast<DWORD>(std::strtoul(mode.c_str() + 8, nullptr, 10));
      } else {
        return false;
      }
    } else if (const char* v = value("--confirm=")) {
      out->confirm = platform::Widen(v);
    } else if (const char* v = value("--log=")) {
      out->log = v;
    } else {
      return false;
    }
  }
  return !out->name.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Agent agent;
  if (!Parse(platform::CommandLineArgs(argc, argv), &agent.options)) {
    std::fprintf(stderr,
                 "usage: testagent --name=SERVICE [--stop=accept|refuse|pending:SECONDS] "
                 "[--confirm=SERVICE] [--log=FILE]\n");
    return 2;
  }
  agent.stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  g_agent = &agent;
  SERVICE_TABLE_ENTRYW table[] = {{agent.options.name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr, "testagent: not started by the service control manager (%lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
