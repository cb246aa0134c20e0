/*
 * Switches a Windows service to demand start. It opens the service through the service control
 * manager, reads the full configuration, and writes it back with only the start type changed.
 */
#include "updatemanager/cmd/tovrin/manual_start.h"

#include <windows.h>

#include <vector>

#include "common/base/plainlog.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"

namespace tovrin {

base::Error changeServiceToManual(const std::string& serName) {
  plainlog::Printf("I! service name is coming as %s in changeServiceToManual", serName);
  // Declared manager first: the service handle is closed before it.
  platform::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  // Without the manager no service can be opened, so the system error text is returned unlogged.
  if (!manager) return base::Error::New(platform::ErrorText(GetLastError()));
  platform::ScopedServiceHandle service(
      OpenServiceW(manager.get(), platform::Widen(serName).c_str(), SERVICE_ALL_ACCESS));
  if (!service) {
    plainlog::Printf("E! [tovrin] service %serv is not installed", serName);
    return base::Error::New(text::Sprintf("[tovrin] service %serv is not installed", serName));
  }

  DWORD needed = 0;
  std::vector<unsigned char> buf;
  // This first query passes no buffer and only learns the needed size; the second query fills a
  // buffer of exactly that size.
  BOOL ok = QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  // Any other failure of the first query leaves ok false, so the check below handles it.
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buf.resize(needed);
    ok = QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), needed, &needed);
  }
  if (!ok) {
    plainlog::Printf("E! [tovrin] nable to fetch service -  %s\n ERROR:  %s\n", serName,
                     platform::ErrorText(GetLastError()));
    return base::Error::New("Unable to fetch service Name");
  }
  // The strings in the queried configuration point into buf, which lives until return, so they
  // stay valid for the call below.
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buf.data());
  // Everything as queried but the start type. The account's password is not
  // part of the queried configuration and stays unchanged.
  if (!ChangeServiceConfigW(service.get(), config->dwServiceType, SERVICE_DEMAND_START, config->dwErrorControl,
                            config->lpBinaryPathName, config->lpLoadOrderGroup, nullptr, config->lpDependencies,
                            config->lpServiceStartName, nullptr, config->lpDisplayName)) {
    // The error is built before logging, so GetLastError still holds the change's own failure.
    const base::Error err = base::Error::New(platform::ErrorText(GetLastError()));
    plainlog::Output("E! [tovrin] Error while changing to manual");
    return err;
  }
  plainlog::Output("I! [tovrin] Successfully executed changeServiceToManual");
  return {};
}

}  // namespace tovrin
