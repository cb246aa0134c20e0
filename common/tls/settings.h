// TLS settings of one HTTP client: verification switch, trusted roots and
// client certificate, held in the platform's own form.
#pragma once

#include <cstddef>
#include <memory>

namespace tls {

// A set of trusted root certificates. Its platform form is only reached by
// the platform's HTTP backend.
class CertPool {
 public:
  struct Native;
  explicit CertPool(std::unique_ptr<Native> native);
  ~CertPool();
  CertPool(const CertPool&) = delete;
  CertPool& operator=(const CertPool&) = delete;

  std::size_t Count() const;
  const Native& native() const { return *native_; }
  Native& native() { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// A client certificate chain with its private key.
class Certificate {
 public:
  struct Native;
  explicit Certificate(std::unique_ptr<Native> native);
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  const Native& native() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

struct Config {
  // Skips the verification of the server's chain and host name.
  bool InsecureSkipVerify = false;
  // A server's request to renegotiate is refused.
  bool RefuseRenegotiation = true;
  // The only trusted roots; none means the system's store.
  std::shared_ptr<const CertPool> RootCAs;
  // Presented when the server asks for a client certificate; none sends none.
  std::shared_ptr<const Certificate> ClientCertificate;
};

}  // namespace tls
