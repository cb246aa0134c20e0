/*
 * Binds one WinHTTP request handle, used in asynchronous mode, to a RequestState shared between
 * the thread that drives the exchange and WinHTTP's callback thread. AsyncRequest opens the
 * handle. Attach stores the verification settings and gives WinHTTP a heap-held shared_ptr to the
 * state as the handle's context value. Each step is reset with BeginStep and waited for with
 * AwaitStep, while OnStatus passes every notification to Report, which records results under the
 * mutex and wakes the waiter. The handle is closed through Take by whichever side gets there
 * first. The state lives until HANDLE_CLOSING releases WinHTTP's reference, so buffers WinHTTP
 * still uses stay valid.
 */
#include "common/output/winhttp_request_windows.h"

#include <wincrypt.h>

#include <vector>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "common/platform/wide.h"
#include "common/security/crypto_handles_windows.h"
#include "common/tls/schannel_glue.h"

namespace output::winhttp {

namespace {

// Joins a description of each set flag with "; " in a fixed order: INVALID_CA with
// CERT_DATE_INVALID gives "certificate signed by unknown authority; certificate has expired". With
// none of these flags set, the text is generic.
std::string SecureFailureText(DWORD flags) {
  std::vector<std::string> parts;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) parts.push_back("certificate signed by unknown authority");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) parts.push_back("certificate is not valid for the host");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) parts.push_back("certificate has expired");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) parts.push_back("certificate was revoked");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) parts.push_back("certificate is invalid");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) parts.push_back("secure channel error");
  if (parts.empty()) return "secure channel failure";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += "; " + parts[i];
  return out;
}

// The callback's reference, handed to WinHTTP as the handle's context value
// and taken back with the handle's last notification.
using CallbackReference = std::shared_ptr<RequestState>;

}  // namespace

struct RequestState {
  explicit RequestState(HINTERNET h) : handle(h) {}

  // Whoever closes the handle takes it first, under the lock.
  ScopedInternet Take() {
    std::lock_guard lock(mu);
    taken = true;
    cv.notify_all();
    return std::move(handle);
  }

  void Report(HINTERNET h, DWORD status, LPVOID info, DWORD length);
  void CheckBeforeSending(HINTERNET h);
  void Finish(DWORD code, DWORD count);

  // Set once by Attach, before any notification: read without the lock.
  std::shared_ptr<const tls::Config> verify_with;
  std::string host;
  std::string read_buffer;
  std::string body;

  mutable std::mutex mu;  // guards what follows, which both threads use
  std::condition_variable cv;
  ScopedInternet handle;
  bool taken = false;    // the handle has been closed (or is being closed)
  bool closing = false;  // WinHTTP reported the handle's last notification
  bool done = false;     // the current step completed
  DWORD error = 0;
  DWORD bytes = 0;
  DWORD secure_failure = 0;
  base::Error verify_error;
  bool verified = false;
};

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;  // the session's and connections' own notifications
  auto* reference = reinterpret_cast<CallbackReference*>(context);
  (*reference)->Report(handle, status, info, length);
  // The reference is deleted only after Report has run, so the state stays alive through the last
  // notification even when AsyncRequest has already dropped its own pointer.
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    const std::unique_ptr<CallbackReference> last(reference);  // nothing more arrives for this handle
  }
}

// Runs on WinHTTP's thread. READ_COMPLETE passes length as the bytes read, and DATA_AVAILABLE
// passes the count that info points to. REQUEST_ERROR passes the async result's error, or
// ERROR_WINHTTP_INTERNAL_ERROR when info is null, so the waiter still sees a failure.
void RequestState::Report(HINTERNET h, DWORD status, LPVOID info, DWORD length) {
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      CheckBeforeSending(h);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) {
        std::lock_guard lock(mu);
        // The flags are only kept here; Failed reads them if the step later ends with a secure
        // error.
        secure_failure = *static_cast<DWORD*>(info);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      Finish(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      Finish(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      Finish(0, info != nullptr ? *static_cast<DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      Finish(info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      std::lock_guard lock(mu);
      closing = true;
      cv.notify_all();
      break;
    }
    default:
      break;
  }
}

// The handshake is done and nothing is written yet. Closing the handle here
// cancels the send on Windows; Wine writes the request anyway, which is why
// a bare probe request goes first when the roots are our own.
void RequestState::CheckBeforeSending(HINTERNET h) {
  // With no settings attached, the request goes out without a check here.
  if (!verify_with) return;
  base::Error err = VerifyServer(*verify_with, h, host);
  {
    std::lock_guard lock(mu);
    if (!err) {
      verified = true;
      return;
    }
    // The error is stored before the handle is closed, so Failed reports kVerify with this text
    // rather than the cancellation that follows.
    verify_error = err;
  }
  Take();  // closed here, unless the exchange closed it first
}

void RequestState::Finish(DWORD code, DWORD count) {
  std::lock_guard lock(mu);
  done = true;
  error = code;
  bytes = count;
  cv.notify_all();
}

// Known codes get fixed wording. Any other code is looked up in winhttp.dll's message table and
// then the system's, and the text is trimmed. If nothing is found, the result is "WinHTTP error"
// followed by the number.
std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connection refused or unreachable";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "tls: the server requires a client certificate";
    default:
      break;
  }
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  const platform::ScopedLocalMemory owned(buf);
  std::string text;
  if (n != 0 && buf != nullptr) text = strings::TrimSpace(platform::Narrow(std::wstring_view(buf, n)));
  return text.empty() ? text::Sprintf("WinHTTP error %d", static_cast<long long>(code)) : text;
}

base::Error VerifyServer(const tls::Config& settings, HINTERNET request, const std::string& host) {
  PCCERT_CONTEXT received = nullptr;
  DWORD size = sizeof received;
  // A failed query and a null context end in the same error, before any verification.
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &received, &size) || received == nullptr) {
    return base::Error::New("the server's certificate is not available");
  }
  const security::ScopedCertificate cert(received);
  return tls::VerifyServerCertificate(settings, cert.get(), host);
}

AsyncRequest::AsyncRequest(HINTERNET connection, const std::string& verb, const std::string& path, bool secure) {
  HINTERNET h = WinHttpOpenRequest(connection, platform::Widen(verb).c_str(), platform::Widen(path).c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  // The state is created even when h is null.
  state_ = std::make_shared<RequestState>(h);
  handle_ = h;
}

AsyncRequest::~AsyncRequest() { Close(); }

void AsyncRequest::Attach(std::shared_ptr<const tls::Config> verify_with, std::string host) {
  state_->verify_with = std::move(verify_with);
  state_->host = std::move(host);
  auto reference = std::make_unique<CallbackReference>(state_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(reference.get());
  // If the context cannot be set, reference frees its copy on return and context_ is left unset,
  // so WinHTTP holds no pointer it would have to give back.
  if (!WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return;
  context_ = context;
  (void)reference.release();  // now WinHTTP's, given back by OnStatus with HANDLE_CLOSING
}

// Clears the previous step's result before a new step starts, so an earlier completion is not
// mistaken for this one.
void AsyncRequest::BeginStep() {
  std::lock_guard lock(state_->mu);
  state_->done = false;
  state_->error = 0;
  state_->bytes = 0;
}

// Records the code without marking the step done.
void AsyncRequest::StartFailed(DWORD code) {
  std::lock_guard lock(state_->mu);
  state_->error = code;
}

// Waits for completion, the handle's closing, or Take. Reaching until first sets expired_ and
// returns false. Otherwise the step succeeds only if it completed with error 0 on a handle that is
// still open.
bool AsyncRequest::AwaitStep(Clock::time_point until) {
  RequestState& s = *state_;
  std::unique_lock lock(s.mu);
  if (!s.cv.wait_until(lock, until, [&s] { return s.done || s.closing || s.taken; })) {
    expired_ = true;
    return false;
  }
  return s.done && s.error == 0 && !s.closing && !s.taken;
}

DWORD AsyncRequest::Bytes() const {
  std::lock_guard lock(state_->mu);
  return state_->bytes;
}

bool AsyncRequest::Verified() const {
  std::lock_guard lock(state_->mu);
  return state_->verified;
}

// The checks run in order of precedence. A verify error from CheckBeforeSending wins, then
// timeouts, then secure errors. SECURE_CHANNEL_ERROR counts as kVerify when its flags name only
// certificate problems, for example INVALID_CA alone. If the SECURITY_CHANNEL_ERROR flag is among
// them, or no flag was recorded, it counts as kHandshake.
std::pair<Failure, std::string> AsyncRequest::Failed() const {
  std::lock_guard lock(state_->mu);
  if (state_->verify_error) return {Failure::kVerify, state_->verify_error.Text()};
  const DWORD code = state_->error;
  const DWORD secure_failure = state_->secure_failure;
  const bool cert_problem =
      secure_failure != 0 && (secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) == 0;
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return {Failure::kTimeout, ""};
  if (code == ERROR_WINHTTP_SECURE_FAILURE || (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && cert_problem)) {
    return {Failure::kVerify, SecureFailureText(secure_failure)};
  }
  if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) return {Failure::kHandshake, ErrorText(code)};
  return {Failure::kOther, ErrorText(code)};
}

std::string& AsyncRequest::ReadBuffer() { return state_->read_buffer; }

// The body is kept in the shared state, so the bytes given to WinHttpSendRequest stay valid while
// WinHTTP holds its reference, even past this object.
const std::string& AsyncRequest::KeepBody(std::string_view body) {
  state_->body.assign(body);
  return state_->body;
}

void AsyncRequest::Close() {
  // Clearing handle_ first makes a second call, such as the destructor's after an explicit Close,
  // do nothing.
  if (handle_ == nullptr) return;
  handle_ = nullptr;
  state_->Take();  // closes it, unless the callback did
}

}  // namespace output::winhttp
