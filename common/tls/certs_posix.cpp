// OpenSSL form of trust stores and client certificates.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/tls/certs_native.h"
#include "common/tls/openssl_glue.h"

namespace tls {

namespace {

// These deleters let unique_ptr release each OpenSSL object with its matching free function, so
// early returns below leak nothing.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 returns null for DER it rejects. The error queue is cleared in both outcomes, so a
// failed parse leaves no stale entry for the ERR_get_error call in ApplyToOpenSSL to report.
X509Ptr ParseDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  return cert;
}

}  // namespace

struct CertPool::Native {
  std::unique_ptr<X509_STORE, StoreFree> store{X509_STORE_new()};
  std::size_t count = 0;
};

struct Certificate::Native {
  std::vector<X509Ptr> chain;  // leaf first
  std::unique_ptr<EVP_PKEY, KeyFree> key;
};

CertPool::CertPool(std::unique_ptr<Native> native) : native_(std::move(native)) {}
CertPool::~CertPool() = default;
std::size_t CertPool::Count() const { return native_->count; }

Certificate::Certificate(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Certificate::~Certificate() = default;

namespace native {

std::shared_ptr<CertPool> NewPool() { return std::make_shared<CertPool>(std::make_unique<CertPool::Native>()); }

// The count rises only after X509_STORE_add_cert succeeds. The store takes its own reference to
// the certificate, so freeing the local pointer at scope end is correct.
bool AddToPool(CertPool& pool_object, std::string_view der) {
  CertPool::Native& pool = pool_object.native();
  X509Ptr cert = ParseDER(der);
  if (!cert) return false;
  if (X509_STORE_add_cert(pool.store.get(), cert.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  ++pool.count;
  return true;
}

// Precondition: chain is non-empty, because front() is read without a check; PairKey never passes
// an empty chain. d2i_AutoPrivateKey detects the key type from the DER. X509_check_private_key
// then compares the key with the leaf only, not with the intermediates.
std::pair<std::shared_ptr<Certificate>, base::Error> NewCertificate(const std::vector<std::string>& chain,
                                                                    const pem::Block& key) {
  auto out = std::make_unique<Certificate::Native>();
  for (const auto& der : chain) {
    X509Ptr cert = ParseDER(der);
    if (!cert) return {nullptr, base::Error::New("x509: malformed certificate")};
    out->chain.push_back(std::move(cert));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(key.bytes.data());
  out->key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.bytes.size())));
  ERR_clear_error();
  if (!out->key) return {nullptr, base::Error::New("tls: failed to parse private key")};
  if (X509_check_private_key(out->chain.front().get(), out->key.get()) != 1) {
    ERR_clear_error();
    return {nullptr, base::Error::New("tls: private key does not match public key")};
  }
  return {std::make_shared<Certificate>(std::move(out)), base::Error()};
}

}  // namespace native

base::Error ApplyToOpenSSL(const Config& settings, void* ssl_ctx) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // SSL_CTX_set_cert_store takes over one reference and frees the store along with the context.
  // The extra up_ref keeps the pool's own reference valid, so the store is not freed twice.
  if (settings.RefuseRenegotiation) SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  if (settings.RootCAs) {
    X509_STORE* store = settings.RootCAs->native().store.get();
    X509_STORE_up_ref(store);
    SSL_CTX_set_cert_store(ctx, store);
  }
  if (settings.ClientCertificate) {
    const auto& cert = settings.ClientCertificate->native();
    bool ok = SSL_CTX_use_certificate(ctx, cert.chain.front().get()) == 1;
    // The leaf goes in through use_certificate and the intermediates through add1, which takes its
    // own references. The loop stops at the first failure.
    for (size_t i = 1; ok && i < cert.chain.size(); ++i) ok = SSL_CTX_add1_chain_cert(ctx, cert.chain[i].get()) == 1;
    ok = ok && SSL_CTX_use_PrivateKey(ctx, cert.key.get()) == 1;
    if (!ok) {
      // Only the first queued error is reported, truncated to 256 bytes, and the rest of the queue
      // is discarded.
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      ERR_clear_error();
      return base::Error::New(std::string("tls: could not install the client certificate: ") + buf);
    }
  }
  return {};
}

}  // namespace tls
