/*
 * Trusts a PEM file's certificates by adding them to the local machine's registry root store for
 * the object's life. The destructor removes each one again. Setup problems are kept for Error(),
 * and a failed removal is reported as a test failure.
 */
#include <windows.h>

#include <wincrypt.h>

#include <fstream>
#include <sstream>

#include "common/output/tests/test_server.h"
#include "common/security/crypto_handles_windows.h"
#include "common/tls/pem.h"

namespace testing_support {

namespace {

// The registry part of the machine's root store itself: Wine's "Root"
// system store is a collection, and a certificate deleted through it stays.
HCERTSTORE OpenMachineRoot() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
}

}  // namespace

SystemTrust::SystemTrust(const std::string& pem_file) {
  // A missing or unreadable file gives empty text, which ends in the "no certificate" error.
  std::ifstream in(paths::FromUtf8(pem_file), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const security::ScopedCertStore store(OpenMachineRoot());
  if (!store) {
    error_ = "cannot open the local machine's root store";
    return;
  }
  for (const auto& block : tls::pem::DecodeAll(text.str())) {
    if (block.type != "CERTIFICATE") continue;
    // Replacing an existing copy keeps a certificate already present from counting as a failure. A
    // failure still moves on to the next block.
    if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(block.bytes.data()),
                                          static_cast<DWORD>(block.bytes.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                          nullptr)) {
      error_ = "cannot add a certificate to the root store";
      continue;
    }
    // Only the DER of certificates actually added is kept, so the destructor removes just those.
    added_.push_back(block.bytes);
  }
  // This is set only when nothing was added and no other error was recorded.
  if (added_.empty() && error_.empty()) error_ = "no certificate in " + pem_file;
}

SystemTrust::~SystemTrust() {
  const security::ScopedCertStore store(OpenMachineRoot());
  if (!store) {
    ADD_FAILURE() << "cannot open the local machine's root store to remove the test CA";
    return;
  }
  // Each saved DER is rebuilt into a context to find the store's own matching copy, which is then
  // deleted.
  for (const auto& der : added_) {
    const security::ScopedCertificate cert(CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!cert) continue;
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert.get(), nullptr);
    // CertDeleteCertificateFromStore frees the context it is given.
    if (found == nullptr || !CertDeleteCertificateFromStore(found))
      ADD_FAILURE() << "the test CA stays in the root store";
  }
}

}  // namespace testing_support
