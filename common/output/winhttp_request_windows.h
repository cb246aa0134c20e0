// One WinHTTP request handle in asynchronous mode, and what WinHTTP's
// callback thread reports about it, for the WinHTTP backend
// (transport_windows.cpp).
//
// Lifetime: the exchange and the callback each hold a reference to the
// request's shared state. The callback's reference is taken when the handle
// is attached and given back with the handle's last notification
// (HANDLE_CLOSING), so a late notification, or a read that completes after
// the exchange gave up, never reaches freed memory however long the close
// takes. The handle itself is taken out of the state by whoever closes it
// (the exchange, or the callback refusing a server before the request is
// written), so it is closed exactly once.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"
#include "common/output/exchange.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/tls/settings.h"

namespace output::winhttp {

using Clock = std::chrono::steady_clock;

inline void CloseInternet(HINTERNET h) { ::WinHttpCloseHandle(h); }
using ScopedInternet = platform::ScopedHandle<platform::NullableHandleTraits<HINTERNET, CloseInternet>>;

// WinHTTP's text for an error code, or our own words for the common ones.
std::string ErrorText(DWORD code);

// The server's certificate of a request's connection, checked against the
// configured roots alone and the host name.
base::Error VerifyServer(const tls::Config& settings, HINTERNET request, const std::string& host);

// Registered on the session: routes each notification to its request.
void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

// What the exchange and the callback thread share about one request.
struct RequestState;

class AsyncRequest {
 public:
  AsyncRequest(HINTERNET connection, const std::string& verb, const std::string& path, bool secure);
  ~AsyncRequest();
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  // The handle, for calls made while it is open.
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // From here on notifications reach the state. When settings are given,
  // the server is checked against them once the connection is up and
  // before anything is written; a refused server has its request closed
  // there.
  void Attach(std::shared_ptr<const tls::Config> verify_with, std::string host);

  // The value WinHttpSendRequest passes back as its context.
  DWORD_PTR Context() const { return context_; }

  // Starts a step with `start` (a WinHTTP call that completes through the
  // callback) and waits for it until `until`. Returns false when the step
  // failed, the time passed or the handle was closed; Failed() then says why.
  template <typename Start>
  bool Step(Start start, Clock::time_point until) {
    BeginStep();
    if (!start()) {
      StartFailed(GetLastError());
      return false;
    }
    return AwaitStep(until);
  }

  DWORD Bytes() const;
  bool Expired() const { return expired_; }
  bool Verified() const;
  // The failure of the last step in the front's terms (not for expiry,
  // which the exchange words itself).
  std::pair<Failure, std::string> Failed() const;

  // Memory that must stay valid while WinHTTP may still use it: where reads
  // land, and the body a send writes (kept until the handle is gone).
  std::string& ReadBuffer();
  const std::string& KeepBody(std::string_view body);

  // Closes the handle unless the callback already has. Does not wait for
  // WinHTTP to finish with it: the callback's reference keeps what it uses.
  void Close();

 private:
  void BeginStep();
  void StartFailed(DWORD code);
  bool AwaitStep(Clock::time_point until);

  std::shared_ptr<RequestState> state_;
  HINTERNET handle_ = nullptr;
  DWORD_PTR context_ = 0;
  bool expired_ = false;
};

}  // namespace output::winhttp
