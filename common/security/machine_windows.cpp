/*
 * Lists network adapters through GetAdaptersAddresses and reads the machine UUID through a WMI
 * query of Win32_ComputerSystemProduct. QueryMachineUuid goes step by step: it joins a
 * multithreaded COM apartment, makes a WMI locator, connects to ROOT\CIMV2, sets the proxy
 * security, runs the query and reads one row with a bounded wait. Each failing step returns an
 * empty string with an error that names the step and its HRESULT.
 */
#include "common/security/machine.h"

// winsock2 must precede windows.h for the adapter listing headers.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <chrono>
#include <vector>

#include "common/base/text.h"
#include "common/platform/com_windows.h"
#include "common/platform/wide.h"

namespace security {
namespace {

using platform::ComApartment;
using platform::ComPtr;

// Owns one VARIANT and clears it on destruction, so a BSTR that Get writes through Out is released
// on every return path. Copying is deleted so the value is cleared only once.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* Out() { return &v_; }
  const VARIANT& Get() const { return v_; }

 private:
  VARIANT v_;
};

// A WMI service that does not answer must not hold up the identity loading
// for ever: the wait for the query's row is bounded, and the connection uses
// WMI's own longest wait (two minutes) instead of none.
constexpr LONG kQueryTimeLimitMs = 10'000;

// Formats the failed step with the HRESULT as a status code, such as "ConnectServer(ROOT\CIMV2):
// HRESULT ...".
base::Error ComError(const char* what, HRESULT hr) {
  return base::Error::New(text::Sprintf("%s: HRESULT %s", what, text::StatusCode(static_cast<std::uint32_t>(hr))));
}

}  // namespace

// On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses writes the size it needs into size. The loop then
// resizes and retries, up to four calls, because the list can grow between calls. The first call
// uses 16 KiB.
std::pair<std::vector<Adapter>, base::Error> ListAdapters() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // No adapters at all is an empty list, not an error.
  if (rc == ERROR_NO_DATA) return {{}, {}};
  if (rc != NO_ERROR) {
    return {{}, base::Error::New("GetAdaptersAddresses: " + platform::ErrorText(rc))};
  }
  std::vector<Adapter> adapters;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    Adapter adapter;
    // IfIndex is zero when IPv4 is not enabled on the adapter, so the IPv6 index stands in for it.
    adapter.index = a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex;
    // The length may be 0 (no address) or other than 6. The adapter is still listed and the
    // chooser skips it.
    adapter.hardware_address.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
    adapters.push_back(std::move(adapter));
  }
  return {std::move(adapters), {}};
}

std::pair<std::string, base::Error> QueryMachineUuid() {
  ComApartment com(ComApartment::Kind::kMultiThreaded);
  // Usable is false when COM could not be initialised on this thread; Result holds that HRESULT.
  if (!com.Usable()) return {"", ComError("CoInitializeEx", com.Result())};
  // Fails harmlessly when the process already set its security.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);

  ComPtr<IWbemLocator> locator;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.Out()));
  if (FAILED(hr)) return {"", ComError("CoCreateInstance(WbemLocator)", hr)};

  ComPtr<IWbemServices> services;
  BSTR ns = SysAllocString(L"ROOT\\CIMV2");
  hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr,
                              services.Out());
  SysFreeString(ns);
  if (FAILED(hr)) return {"", ComError("ConnectServer(ROOT\\CIMV2)", hr)};
  // The result is ignored. This sets impersonation on the proxy so WMI calls run under the
  // caller's identity.
  CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

  ComPtr<IEnumWbemClassObject> rows;
  BSTR language = SysAllocString(L"WQL");
  BSTR query = SysAllocString(L"SELECT UUID FROM Win32_ComputerSystemProduct");
  // With these flags ExecQuery returns at once, so the only wait is in Next below, where it is
  // bounded.
  hr = services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           rows.Out());
  SysFreeString(language);
  SysFreeString(query);
  if (FAILED(hr)) return {"", ComError("ExecQuery(Win32_ComputerSystemProduct)", hr)};

  ComPtr<IWbemClassObject> row;
  ULONG returned = 0;
  // WBEM_S_TIMEDOUT is a success code, so FAILED would not catch it; it has to be tested first.
  hr = rows->Next(kQueryTimeLimitMs, 1, row.Out(), &returned);
  if (hr == WBEM_S_TIMEDOUT) {
    return {"", base::Error::New(text::Sprintf("Win32_ComputerSystemProduct: no answer within %v",
                                               std::chrono::milliseconds(kQueryTimeLimitMs)))};
  }
  if (FAILED(hr)) return {"", ComError("Win32_ComputerSystemProduct", hr)};
  // Success with no object means the query ended without returning a row.
  if (returned == 0) return {"", base::Error::New("Win32_ComputerSystemProduct: no instance")};

  Variant uuid;
  hr = row->Get(L"UUID", 0, uuid.Out(), nullptr, nullptr);
  if (FAILED(hr)) return {"", ComError("Win32_ComputerSystemProduct.UUID", hr)};
  // A null or non-string UUID counts as an empty answer, not an error.
  if (uuid.Get().vt != VT_BSTR || uuid.Get().bstrVal == nullptr) return {"", {}};
  return {platform::Narrow(uuid.Get().bstrVal), {}};
}

}  // namespace security
