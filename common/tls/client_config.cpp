/*
 * Turns one endpoint's TLS file settings into a Config that the platform backends consume.
 * TLSConfig first fills each empty tls_* name from its ssl_* spelling, then builds a fresh trust
 * pool through makeCertPool and a client certificate through loadCertificate. loadCertificate uses
 * PairKey, which splits the PEM files and hands the DER chain and key block to the platform's
 * NewCertificate. Errors wrap the platform's reason with the file paths, never the file contents.
 */
#include "common/tls/client_config.h"

#include "common/base/files.h"
#include "common/base/text.h"
#include "common/tls/certs_native.h"
#include "common/tls/pem.h"

namespace tls {

std::pair<std::shared_ptr<Config>, base::Error> ClientConfig::TLSConfig() {
  // This writes back into the record, so a later IsConfSet call sees the filled tls_* names.
  if (TLSCA.empty() && !SSLCA.empty()) TLSCA = SSLCA;
  if (TLSCert.empty() && !SSLCert.empty()) TLSCert = SSLCert;
  if (TLSKey.empty() && !SSLKey.empty()) TLSKey = SSLKey;

  // With nothing set, the result is a null Config and no error, so the caller keeps the platform's
  // defaults.
  if (TLSCA.empty() && TLSKey.empty() && TLSCert.empty() && !InsecureSkipVerify) return {nullptr, {}};

  auto settings = std::make_shared<Config>();
  settings->InsecureSkipVerify = InsecureSkipVerify;
  // Renegotiation is refused whenever settings exist, whatever the record says.
  settings->RefuseRenegotiation = true;

  if (!TLSCA.empty()) {
    auto [pool, err] = makeCertPool({TLSCA});
    if (err) return {nullptr, err};
    settings->RootCAs = std::move(pool);
  }
  // A certificate without a key, or a key without a certificate, is silently ignored rather than
  // reported.
  if (!TLSCert.empty() && !TLSKey.empty()) {
    if (auto err = loadCertificate(*settings, TLSCert, TLSKey)) return {nullptr, err};
  }
  return {settings, {}};
}

bool ClientConfig::IsConfSet() const {
  return !TLSCA.empty() || !TLSKey.empty() || !TLSCert.empty() || InsecureSkipVerify;
}

std::pair<std::shared_ptr<CertPool>, base::Error> makeCertPool(const std::vector<std::string>& paths) {
  auto pool = native::NewPool();
  for (const auto& path : paths) {
    auto [content, err] = files::ReadFile(path);
    if (err) return {nullptr, base::Error::Wrap(text::Sprintf("could not read certificate %q: ", path), err)};
    bool added = false;
    // Blocks of other types, and blocks with headers, are skipped. A file passes when at least one
    // certificate in it is added, even if others in the same file fail to parse.
    for (const auto& block : pem::DecodeAll(content)) {
      if (block.type != "CERTIFICATE" || block.has_headers) continue;
      if (native::AddToPool(*pool, block.bytes)) added = true;
    }
    if (!added) return {nullptr, base::Error::New(text::Sprintf("could not parse any PEM certificates %q", path))};
  }
  return {std::move(pool), {}};
}

namespace {

base::Error PairKey(const std::string& cert_path, const std::string& key_path, std::shared_ptr<Certificate>& out) {
  auto [cert_text, err] = files::ReadFile(cert_path);
  if (err) return err;
  std::vector<std::string> chain;
  // All CERTIFICATE blocks are kept in file order, so the first one is the leaf. Header-bearing
  // blocks are not filtered here, unlike in makeCertPool.
  for (auto& block : pem::DecodeAll(cert_text)) {
    if (block.type == "CERTIFICATE") chain.push_back(std::move(block.bytes));
  }
  if (chain.empty()) return base::Error::New("tls: failed to find any PEM data in certificate input");

  auto [key_text, key_err] = files::ReadFile(key_path);
  if (key_err) return key_err;
  const auto key_blocks = pem::DecodeAll(key_text);
  const pem::Block* key = nullptr;
  bool saw_certificate = false;
  // The first block typed "PRIVATE KEY" or "… PRIVATE KEY" is taken. A certificate seen before it
  // only changes the error message when no key follows.
  for (const auto& block : key_blocks) {
    if (block.type == "PRIVATE KEY" || block.type.ends_with(" PRIVATE KEY")) {
      key = &block;
      break;
    }
    if (block.type == "CERTIFICATE") saw_certificate = true;
  }
  if (key == nullptr) {
    if (saw_certificate) return base::Error::New("tls: found a certificate rather than a key in the PEM for the private key");
    return base::Error::New("tls: failed to find any PEM data in key input");
  }
  // A key block with headers is refused as encrypted before any platform parsing is attempted.
  if (key->has_headers) return base::Error::New("tls: failed to parse private key (encrypted keys are not supported)");
  auto [native_cert, pair_err] = native::NewCertificate(chain, *key);
  if (pair_err) return pair_err;
  out = std::move(native_cert);
  return {};
}

}  // namespace

base::Error loadCertificate(Config& settings, const std::string& cert_path, const std::string& key_path) {
  std::shared_ptr<Certificate> cert;
  // The wrapped message names both paths as "cert:key", because PairKey's own errors carry no
  // path.
  if (auto err = PairKey(cert_path, key_path, cert)) {
    return base::Error::Wrap(text::Sprintf("could not load keypair %s:%s: ", cert_path, key_path), err);
  }
  settings.ClientCertificate = std::move(cert);
  return {};
}

}  // namespace tls
