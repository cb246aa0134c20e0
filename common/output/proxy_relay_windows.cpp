#include "common/output/proxy_relay_windows.h"

// winsock2 must precede windows.h, and security.h wants its flavour defined.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#define SECURITY_WIN32
#include <security.h>

#include <schannel.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/text.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "common/security/crypto_handles_windows.h"
#include "common/tls/schannel_glue.h"

namespace output {

namespace {

struct SocketTraits {
  using handle_type = SOCKET;
  static handle_type Invalid() { return INVALID_SOCKET; }
  static bool IsValid(handle_type s) { return s != INVALID_SOCKET; }
  static void Close(handle_type s) { ::closesocket(s); }
};
using ScopedSocket = platform::ScopedHandle<SocketTraits>;

bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    const int n = ::send(s, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Appends what arrives; false at the end of the stream or on an error.
bool ReceiveMore(SOCKET s, std::string& into) {
  char buf[16 * 1024];
  const int n = ::recv(s, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

std::string SspiStatusText(SECURITY_STATUS st) { return "SSPI status " + text::StatusCode(static_cast<std::uint32_t>(st)); }

// One TLS client session over a connected socket.
class TlsSession {
 public:
  TlsSession(SOCKET s, const tls::Config* settings) : socket_(s), settings_(settings) {}
  ~TlsSession() {
    if (have_context_) DeleteSecurityContext(&context_);
    if (have_credentials_) FreeCredentialsHandle(&credentials_);
  }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  base::Error Handshake(const std::string& host) {
    if (auto err = AcquireCredentials()) return err;
    std::wstring target = platform::Widen(host);
    std::string in;
    for (;;) {
      SecBuffer in_buffers[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()},
                                 {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
      SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
      ULONG attributes = 0;
      const SECURITY_STATUS st = InitializeSecurityContextW(
          &credentials_, have_context_ ? &context_ : nullptr, target.data(), ContextFlags(), 0, 0,
          have_context_ ? &in_desc : nullptr, 0, &context_, &out_desc, &attributes, nullptr);
      have_context_ = true;
      if (out_buffer.pvBuffer != nullptr) {
        const bool sent = SendAll(socket_, static_cast<const char*>(out_buffer.pvBuffer), out_buffer.cbBuffer);
        FreeContextBuffer(out_buffer.pvBuffer);
        if (!sent) return base::Error::New("tls: the proxy closed the connection during the handshake");
      }
      if (st == SEC_E_INCOMPLETE_MESSAGE || (st == SEC_I_CONTINUE_NEEDED && in.empty())) {
        if (!ReceiveMore(socket_, in))
          return base::Error::New("tls: the proxy closed the connection during the handshake");
        continue;
      }
      if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED)
        return base::Error::New("tls: handshake failed: " + SspiStatusText(st));
      in = in_buffers[1].BufferType == SECBUFFER_EXTRA ? in.substr(in.size() - in_buffers[1].cbBuffer) : std::string();
      if (st == SEC_E_OK) break;
      if (in.empty() && !ReceiveMore(socket_, in)) {
        return base::Error::New("tls: the proxy closed the connection during the handshake");
      }
    }
    pending_ = std::move(in);
    if (auto err = VerifyPeer(host)) return err;
    const SECURITY_STATUS st = QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    return st == SEC_E_OK ? base::Error() : base::Error::New("tls: " + SspiStatusText(st));
  }

  // Encrypts and sends bytes from the client.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const size_t n = std::min<size_t>(data.size(), sizes_.cbMaximumMessage);
      std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
      std::copy_n(data.data(), n, record.data() + sizes_.cbHeader);
      SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                              {static_cast<ULONG>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                              {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      if (EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) return false;
      if (!SendAll(socket_, record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer))
        return false;
      data.remove_prefix(n);
    }
    return true;
  }

  // Receives from the proxy and appends the decrypted bytes to plain; false
  // when the session has ended.
  bool Receive(std::string& plain) {
    if (pending_.empty() && !ReceiveMore(socket_, pending_)) return false;
    for (;;) {
      SecBuffer buffers[4] = {{static_cast<ULONG>(pending_.size()), SECBUFFER_DATA, pending_.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS st = DecryptMessage(&context_, &desc, 0, nullptr);
      if (st == SEC_E_INCOMPLETE_MESSAGE) return ReceiveMore(socket_, pending_);
      if (st != SEC_E_OK) return false;  // closed, or a renegotiation, which is refused
      std::string extra;
      for (const auto& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA) plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA) extra.assign(pending_.data() + pending_.size() - b.cbBuffer, b.cbBuffer);
      }
      pending_ = std::move(extra);
      if (pending_.empty()) return true;
    }
  }

  bool HasPending() const { return !pending_.empty(); }

 private:
  bool OwnRoots() const { return settings_ != nullptr && settings_->RootCAs && !settings_->InsecureSkipVerify; }
  bool NoCheck() const { return settings_ != nullptr && settings_->InsecureSkipVerify; }

  DWORD ContextFlags() const {
    DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                  ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
    if (OwnRoots() || NoCheck()) flags |= ISC_REQ_MANUAL_CRED_VALIDATION;
    return flags;
  }

  base::Error AcquireCredentials() {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.dwFlags = SCH_CRED_NO_DEFAULT_CREDS |
                   (OwnRoots() || NoCheck() ? SCH_CRED_MANUAL_CRED_VALIDATION : SCH_CRED_AUTO_CRED_VALIDATION);
    const SECURITY_STATUS st =
        AcquireCredentialsHandleW(nullptr, const_cast<LPWSTR>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                  nullptr, nullptr, &credentials_, nullptr);
    if (st != SEC_E_OK) return base::Error::New("tls: " + SspiStatusText(st));
    have_credentials_ = true;
    return {};
  }

  // With the system's roots Schannel has checked the proxy already.
  base::Error VerifyPeer(const std::string& host) {
    if (!OwnRoots()) return {};
    PCCERT_CONTEXT received = nullptr;
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received) != SEC_E_OK ||
        received == nullptr) {
      return base::Error::New("tls: failed to verify certificate: the proxy sent no certificate");
    }
    const security::ScopedCertificate cert(received);
    base::Error err = tls::VerifyServerCertificate(*settings_, cert.get(), host);
    return err ? base::Error::Wrap("tls: failed to verify certificate: ", err) : base::Error();
  }

  SOCKET socket_;
  const tls::Config* settings_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool have_credentials_ = false;
  bool have_context_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string pending_;  // received, not yet decrypted
};

class SchannelRelay : public ProxyRelay {
 public:
  SchannelRelay(URLParts proxy, std::shared_ptr<const tls::Config> tls)
      : proxy_(std::move(proxy)), tls_(std::move(tls)) {}

  ~SchannelRelay() override {
    stop_ = true;
    {
      std::lock_guard lock(mu_);
      for (SOCKET s : open_) ::shutdown(s, SD_BOTH);  // wakes every blocked call
    }
    listener_.reset();  // ends the acceptor's wait
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : carriers_) t.join();
  }

  base::Error Listen() {
    static std::once_flag once;
    std::call_once(once, [] {
      WSADATA data;
      (void)WSAStartup(MAKEWORD(2, 2), &data);  // a failure shows at socket() below
    });
    listener_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), SOMAXCONN) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return base::Error::New(text::Sprintf("proxyconnect: no local relay (%d)", WSAGetLastError()));
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this, listener = listener_.get()] { Accept(listener); });
    return {};
  }

  int Port() const override { return port_; }
  base::Error Failure() const override {
    std::lock_guard lock(mu_);
    return failure_;
  }

 private:
  void Track(SOCKET s) {
    std::lock_guard lock(mu_);
    open_.push_back(s);
    if (stop_) ::shutdown(s, SD_BOTH);
  }
  void Untrack(SOCKET s) {
    std::lock_guard lock(mu_);
    std::erase(open_, s);
  }
  void Fail(base::Error err) {
    std::lock_guard lock(mu_);
    failure_ = std::move(err);
  }

  void Accept(SOCKET listener) {
    while (!stop_) {
      ScopedSocket client(::accept(listener, nullptr, nullptr));
      if (!client) return;  // the listener was closed
      std::lock_guard lock(mu_);
      carriers_.emplace_back([this, s = client.release()] { Carry(ScopedSocket(s)); });
    }
  }

  // One connection: to the proxy, the handshake, then bytes both ways.
  void Carry(ScopedSocket client) {
    Track(client.get());
    ScopedSocket upstream = ConnectToProxy();
    if (upstream) {
      Track(upstream.get());
      TlsSession session(upstream.get(), tls_.get());
      if (auto err = session.Handshake(proxy_.host)) {
        Fail(base::Error::Wrap("proxyconnect: ", err));
      } else {
        Pump(client.get(), upstream.get(), session);
      }
      Untrack(upstream.get());
    }
    Untrack(client.get());
  }

  ScopedSocket ConnectToProxy() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(proxy_.host.c_str(), std::to_string(proxy_.port).c_str(), &hints, &found) != 0) {
      Fail(base::Error::New(text::Sprintf("proxyconnect: cannot resolve %s", proxy_.host)));
      return ScopedSocket();
    }
    ScopedSocket s;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      s.reset(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
      if (s && ::connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) break;
      s.reset();
    }
    ::freeaddrinfo(found);
    if (!s) Fail(base::Error::New(text::Sprintf("proxyconnect: cannot connect to %s:%d", proxy_.host, proxy_.port)));
    return s;
  }

  static void Pump(SOCKET client, SOCKET upstream, TlsSession& session) {
    std::string plain;
    for (;;) {
      if (session.HasPending()) {
        if (!session.Receive(plain) || !SendAll(client, plain.data(), plain.size())) return;
        plain.clear();
        continue;
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(client, &readable);
      FD_SET(upstream, &readable);
      if (::select(0, &readable, nullptr, nullptr, nullptr) <= 0) return;
      if (FD_ISSET(client, &readable)) {
        std::string data;
        if (!ReceiveMore(client, data) || !session.Send(data)) return;
      }
      if (FD_ISSET(upstream, &readable)) {
        if (!session.Receive(plain) || !SendAll(client, plain.data(), plain.size())) return;
        plain.clear();
      }
    }
  }

  const URLParts proxy_;
  const std::shared_ptr<const tls::Config> tls_;
  ScopedSocket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<SOCKET> open_;  // shut down when the relay stops
  base::Error failure_;
  std::thread acceptor_;
  std::vector<std::thread> carriers_;
};

}  // namespace

std::pair<std::unique_ptr<ProxyRelay>, base::Error> ProxyRelay::Start(const URLParts& proxy,
                                                                      std::shared_ptr<const tls::Config> tls) {
  auto relay = std::make_unique<SchannelRelay>(proxy, std::move(tls));
  if (auto err = relay->Listen()) return {nullptr, err};
  return {std::unique_ptr<ProxyRelay>(std::move(relay)), base::Error()};
}

}  // namespace output
