/*
 * Checks registration on Windows directly against the real service control manager and the
 * registry, using the default Config. ExpectRegistered reads back the service's configuration and
 * description. It also checks the start type, the display name, the command line, the account and
 * the event log source. ExpectUnregistered expects both the service and its event log source under
 * the Application key to be gone.
 */
#include "updatemanager/winservice/tests/registration.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"

namespace testing_support {
namespace {

const std::wstring kEventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Opening the key under HKLM with read access is the existence test; ScopedRegistryKey closes it
// again on return.
bool EventSourceExists(const std::string& name) {
  HKEY raw = nullptr;
  const std::wstring path = kEventLogKey + platform::Widen(name);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return false;
  platform::ScopedRegistryKey key(raw);
  return true;
}

}  // namespace

winservice::Config RegistrationConfig(const std::filesystem::path&) { return {}; }

std::string RegistrationExecutable(const std::filesystem::path&) { return "C:\\qm test\\bin\\tovrin.exe"; }

void RemoveLeftover(winservice::Service& service) {
  (void)service.Uninstall();  // usually there is nothing to remove
}

void ExpectRegistered(const winservice::Service& service) {
  const std::string& name = service.config().Name;
  platform::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager);
  platform::ScopedServiceHandle svc(OpenServiceW(manager.get(), platform::Widen(name).c_str(), SERVICE_QUERY_CONFIG));
  ASSERT_TRUE(svc);
  DWORD needed = 0;
  // The first call passes no buffer, so it fails and only reports the byte count in needed. The
  // buffer then holds the struct together with the strings it points into.
  QueryServiceConfigW(svc.get(), nullptr, 0, &needed);
  std::vector<unsigned char> buf(needed);
  auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  // ASSERT ends the test here, because qc would otherwise point at unfilled bytes.
  ASSERT_TRUE(QueryServiceConfigW(svc.get(), qc, needed, &needed));
  EXPECT_EQ(qc->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  // Masked because the type field can carry other bits alongside the process type.
  EXPECT_EQ(qc->dwServiceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(platform::Narrow(qc->lpDisplayName), name);
  // The path is quoted for its blank and the name argument is quoted as well; unlike the systemd
  // unit, '$' and '%' stay single.
  EXPECT_EQ(platform::Narrow(qc->lpBinaryPathName),
            "\"C:\\qm test\\bin\\tovrin.exe\" --service-name \"qm test updater $x%y\"");
  // lpServiceStartName may be null; an empty account and "LocalSystem" are both accepted.
  const std::string account = qc->lpServiceStartName ? platform::Narrow(qc->lpServiceStartName) : "";
  EXPECT_TRUE(account.empty() || account == "LocalSystem") << account;

  needed = 0;
  QueryServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<unsigned char> dbuf(needed);
  auto* desc = reinterpret_cast<SERVICE_DESCRIPTIONW*>(dbuf.data());
  ASSERT_TRUE(QueryServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, dbuf.data(), needed, &needed));
  // A null lpDescription counts as an empty description.
  EXPECT_EQ(platform::Narrow(desc->lpDescription ? desc->lpDescription : L""), "RMM agent upgrade");
  EXPECT_TRUE(EventSourceExists(name));
}

void ExpectUnregistered(const winservice::Service& service) {
  const std::string& name = service.config().Name;
  platform::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager);
  platform::ScopedServiceHandle svc(OpenServiceW(manager.get(), platform::Widen(name).c_str(), SERVICE_QUERY_STATUS));
  // After removal, opening the service by name must fail.
  EXPECT_FALSE(svc);
  EXPECT_FALSE(EventSourceExists(name));
}

}  // namespace testing_support
