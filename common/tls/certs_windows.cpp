// crypt32 / NCrypt form of trust stores and client certificates.
#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "common/base/text.h"
#include "common/platform/wide.h"
#include "common/security/crypto_handles_windows.h"
#include "common/tls/certs_native.h"
#include "common/tls/schannel_glue.h"

namespace tls {

namespace {

// These are the encoding flags for CryptDecodeObjectEx. Certificates themselves are added with
// X509_ASN_ENCODING only.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using platform::ScopedLocalMemory;
using security::ScopedCertificate;
using security::ScopedCertStore;

// The store lives only in memory. Certificates added to it are never written to any system store.
HCERTSTORE NewMemoryStore() { return CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr); }

// Decodes a structure crypt32 allocates; empty when it does not decode.
ScopedLocalMemory Decode(LPCSTR type, const BYTE* data, DWORD size, DWORD& decoded_size) {
  void* out = nullptr;
  // CRYPT_DECODE_ALLOC_FLAG makes crypt32 allocate the result with LocalAlloc, which
  // ScopedLocalMemory then owns. decoded_size receives the structure's byte length, which the RSA
  // import needs.
  if (!CryptDecodeObjectEx(kEncoding, type, data, size, CRYPT_DECODE_ALLOC_FLAG, nullptr, &out, &decoded_size)) {
    return ScopedLocalMemory();
  }
  return ScopedLocalMemory(out);
}

// Removes an imported key's container from the machine.
void DeleteContainer(const std::wstring& container, bool cng) {
  // Failures simply return, because this runs from a destructor and has no way to report an error.
  if (cng) {
    NCRYPT_PROV_HANDLE opened = 0;
    if (NCryptOpenStorageProvider(&opened, MS_KEY_STORAGE_PROVIDER, 0) != ERROR_SUCCESS) return;
    security::ScopedNCrypt prov(opened);
    NCRYPT_KEY_HANDLE key = 0;
    // NCryptDeleteKey frees the key handle too, on success.
    if (NCryptOpenKey(prov.get(), &key, container.c_str(), 0, 0) == ERROR_SUCCESS) {
      security::ScopedNCrypt owned(key);
      // If the delete fails, the handle stays with owned, which frees it at scope end.
      if (NCryptDeleteKey(key, 0) == ERROR_SUCCESS) (void)owned.release();
    }
    return;
  }
  HCRYPTPROV prov = 0;
  // With CRYPT_DELETEKEYSET the named container is removed and no usable provider handle is
  // returned, so nothing is released afterwards.
  CryptAcquireContextW(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

// Key containers are machine-wide, so names must not collide. The process id separates processes,
// the tick count separates runs, and the atomic counter separates calls within one process,
// including concurrent ones.
std::wstring NewContainerName() {
  static std::atomic<unsigned> counter{0};
  return platform::Widen(text::Sprintf("quillmar-client-%d-%d-%d", static_cast<int>(GetCurrentProcessId()),
                                       static_cast<long long>(GetTickCount64()), static_cast<int>(++counter)));
}

}  // namespace

// The count includes certificates that replaced an equal one already in the store, so it can
// exceed the number of distinct certificates.
struct CertPool::Native {
  ScopedCertStore store{NewMemoryStore()};
  std::size_t count = 0;
};

struct Certificate::Native {
  ScopedCertStore store{NewMemoryStore()};  // the chain, so the handshake can send it
  ScopedCertificate leaf;                   // declared after store: freed before it
  std::wstring container;                   // the imported key, removed with this object
  bool cng = false;
  // The key import persists the key on the machine, and this destructor removes it again. An empty
  // container name means no container exists to remove.
  ~Native() {
    if (!container.empty()) DeleteContainer(container, cng);
  }
};

CertPool::CertPool(std::unique_ptr<Native> native) : native_(std::move(native)) {}
CertPool::~CertPool() = default;
std::size_t CertPool::Count() const { return native_->count; }

Certificate::Certificate(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Certificate::~Certificate() = default;

namespace native {

std::shared_ptr<CertPool> NewPool() { return std::make_shared<CertPool>(std::make_unique<CertPool::Native>()); }

bool AddToPool(CertPool& pool, std::string_view der) {
  auto& n = pool.native();
  // CERT_STORE_ADD_REPLACE_EXISTING makes adding a duplicate succeed, and it still increments the
  // count.
  if (!CertAddEncodedCertificateToStore(n.store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    return false;
  }
  ++n.count;
  return true;
}

namespace {

const base::Error kMismatch = base::Error::New("tls: private key does not match public key");

// RSA: PKCS#1 decoded by crypt32 into a PRIVATEKEYBLOB, imported into a CAPI
// key container named on the certificate.
base::Error ImportRSA(Certificate::Native& out, std::string_view pkcs1) {
  // The steps run in order: decode the PKCS#1 key, compare it with the leaf's public key, create a
  // fresh container, import the key, and record the container on the leaf. The leaf must already
  // be set, as NewCertificate does before calling this.
  DWORD blob_len = 0;
  const ScopedLocalMemory blob = Decode(PKCS_RSA_PRIVATE_KEY, reinterpret_cast<const BYTE*>(pkcs1.data()),
                                        static_cast<DWORD>(pkcs1.size()), blob_len);
  if (!blob) return base::Error::New("tls: failed to parse private key");
  const auto& spki = out.leaf.get()->pCertInfo->SubjectPublicKeyInfo;
  // A leaf whose key is not RSA cannot match an RSA private key.
  if (std::strcmp(spki.Algorithm.pszObjId, szOID_RSA_RSA) != 0) return kMismatch;
  DWORD pub_len = 0;
  const ScopedLocalMemory pub = Decode(RSA_CSP_PUBLICKEYBLOB, spki.PublicKey.pbData, spki.PublicKey.cbData, pub_len);
  if (!pub) return kMismatch;
  // Both blobs: BLOBHEADER, RSAPUBKEY (magic, bit length, exponent), modulus.
  constexpr size_t kHead = sizeof(BLOBHEADER);
  const auto* priv_key = reinterpret_cast<const RSAPUBKEY*>(static_cast<const BYTE*>(blob.get()) + kHead);
  const auto* pub_key = reinterpret_cast<const RSAPUBKEY*>(static_cast<const BYTE*>(pub.get()) + kHead);
  // Both blobs carry bitlen/8 modulus bytes straight after RSAPUBKEY. For a 2048-bit key, 256
  // bytes are compared, along with the bit length and the public exponent.
  const size_t modulus = priv_key->bitlen / 8;
  if (priv_key->bitlen != pub_key->bitlen || priv_key->pubexp != pub_key->pubexp ||
      std::memcmp(priv_key + 1, pub_key + 1, modulus) != 0) {
    return kMismatch;
  }

  // The name is stored before the container is created, so any later failure leaves out to delete
  // it. It is cleared when creation fails, so the destructor does not try to delete a container
  // that was never made.
  out.container = NewContainerName();
  HCRYPTPROV opened = 0;
  if (!CryptAcquireContextW(&opened, out.container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
    const DWORD code = GetLastError();
    out.container.clear();
    return base::Error::New("tls: could not create a key container: " + platform::ErrorText(code));
  }
  const security::ScopedCapiProvider prov(opened);
  HCRYPTKEY imported = 0;
  // On failure the empty container stays named in out, and NewCertificate's cleanup removes it.
  if (!CryptImportKey(prov.get(), static_cast<const BYTE*>(blob.get()), blob_len, 0, 0, &imported)) {
    return base::Error::New("tls: could not import the private key: " + platform::ErrorText(GetLastError()));
  }
  const security::ScopedCapiKey key(imported);  // the container keeps it; this handle is not needed

  // This property tells the handshake where the leaf's private key lives: the container name, the
  // provider, its type, and the key-exchange slot used for the import.
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = out.container.data();
  info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
  info.dwProvType = PROV_RSA_AES;
  info.dwKeySpec = AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(out.leaf.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
    return base::Error::New("tls: could not attach the private key: " + platform::ErrorText(GetLastError()));
  }
  return {};
}

// EC: SEC1 scalar plus the certificate's public point, imported into a
// persisted CNG key of the software key storage provider.
base::Error ImportEC(Certificate::Native& out, const der::ECPrivateKey& sec1, std::string_view curve_oid) {
  // n is the curve's field size in bytes, and 0 means the curve is not known.
  const size_t n = der::CurveFieldBytes(curve_oid);
  if (n == 0) return base::Error::New("tls: failed to parse private key (unsupported curve)");
  const auto& spki = out.leaf.get()->pCertInfo->SubjectPublicKeyInfo;
  if (std::strcmp(spki.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0) return kMismatch;
  const std::string_view point(reinterpret_cast<const char*>(spki.PublicKey.pbData), spki.PublicKey.cbData);
  // Only an uncompressed point is accepted: the byte 0x04 followed by X and Y of n bytes each. For
  // P-256 that is 65 bytes.
  if (point.size() != 1 + 2 * n || point[0] != 0x04) return kMismatch;
  // The public point is optional in SEC1, but when present it must equal the certificate's point.
  if (!sec1.public_point.empty() && sec1.public_point != point) return kMismatch;
  // A scalar shorter than n is allowed and gets left-padded below; a longer one is refused.
  if (sec1.d.size() > n) return base::Error::New("tls: failed to parse private key");

  // CurveFieldBytes returns only 32, 48 or 66, so 66 is the sole case that reaches the P-521
  // magic.
  const ULONG magic = n == 32 ? BCRYPT_ECDSA_PRIVATE_P256_MAGIC
                      : n == 48 ? BCRYPT_ECDSA_PRIVATE_P384_MAGIC
                                : BCRYPT_ECDSA_PRIVATE_P521_MAGIC;
  // The blob is the header (magic, n), then X, then Y, then d padded to n bytes. For P-256 with a
  // 31-byte d, one zero byte precedes d, giving 8 + 32 + 32 + 32 = 104 bytes.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  BCRYPT_ECCKEY_BLOB head{magic, static_cast<ULONG>(n)};
  std::memcpy(blob.data(), &head, sizeof head);
  blob.append(point.substr(1));
  blob.append(n - sec1.d.size(), '\0');
  blob.append(sec1.d);

  NCRYPT_PROV_HANDLE opened = 0;
  SECURITY_STATUS st = NCryptOpenStorageProvider(&opened, MS_KEY_STORAGE_PROVIDER, 0);
  if (st != ERROR_SUCCESS) {
    return base::Error::New("tls: no key storage provider (" + text::StatusCode(static_cast<std::uint32_t>(st)) + ")");
  }
  const security::ScopedNCrypt prov(opened);
  // The container name and the CNG flag are set first, so the destructor removes the persisted key
  // if attaching it fails later.
  out.container = NewContainerName();
  out.cng = true;
  // The PKCS key name buffer gives the persisted key its name. Its size is in bytes and includes
  // the terminating null.
  NCryptBuffer name{static_cast<ULONG>((out.container.size() + 1) * sizeof(wchar_t)), NCRYPTBUFFER_PKCS_KEY_NAME,
                    out.container.data()};
  NCryptBufferDesc params{NCRYPTBUFFER_VERSION, 1, &name};
  NCRYPT_KEY_HANDLE imported = 0;
  // NCRYPT_OVERWRITE_KEY_FLAG replaces any existing key of the same name instead of failing.
  st = NCryptImportKey(prov.get(), 0, BCRYPT_ECCPRIVATE_BLOB, &params, &imported, reinterpret_cast<PBYTE>(blob.data()),
                       static_cast<DWORD>(blob.size()), NCRYPT_OVERWRITE_KEY_FLAG);
  const security::ScopedNCrypt key(imported);  // persisted under the container's name; the handle is not needed
  if (st != ERROR_SUCCESS) {
    // After a failed import nothing was persisted, so the name is cleared and the destructor
    // deletes nothing.
    out.container.clear();
    return base::Error::New("tls: could not import the private key (" +
                            text::StatusCode(static_cast<std::uint32_t>(st)) + ")");
  }
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = out.container.data();
  info.pwszProvName = const_cast<LPWSTR>(MS_KEY_STORAGE_PROVIDER);
  // A zero provider type together with the key storage provider's name marks the key as a CNG key.
  info.dwProvType = 0;  // CNG
  info.dwKeySpec = 0;
  if (!CertSetCertificateContextProperty(out.leaf.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
    return base::Error::New("tls: could not attach the private key: " + platform::ErrorText(GetLastError()));
  }
  return {};
}

}  // namespace

std::pair<std::shared_ptr<Certificate>, base::Error> NewCertificate(const std::vector<std::string>& chain,
                                                                    const pem::Block& key) {
  auto out = std::make_unique<Certificate::Native>();
  for (size_t i = 0; i < chain.size(); ++i) {
    PCCERT_CONTEXT added = nullptr;
    // Every certificate goes into this object's own store, so the handshake can send the chain.
    // Only the leaf's context is returned, through added, and leaf owns it.
    if (!CertAddEncodedCertificateToStore(out->store.get(), X509_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(chain[i].data()),
                                          static_cast<DWORD>(chain[i].size()), CERT_STORE_ADD_ALWAYS,
                                          i == 0 ? &added : nullptr)) {
      return {nullptr, base::Error::New("x509: malformed certificate")};
    }
    if (i == 0) out->leaf.reset(added);
  }

  // Like the label, the structure decides: PKCS#8, then SEC1, then PKCS#1.
  base::Error err;
  // The order matters. A PKCS#1 key fails both earlier parsers: it has no algorithm SEQUENCE, and
  // its version is not 1. Anything that is neither PKCS#8 nor SEC1 falls through to ImportRSA,
  // whose decode reports the parse failure.
  if (auto info = der::ParsePKCS8(key.bytes)) {
    if (info->kind == der::KeyKind::kRSA) {
      err = ImportRSA(*out, info->inner);
    } else if (info->kind == der::KeyKind::kEC) {
      auto sec1 = der::ParseSEC1(info->inner);
      if (!sec1) return {nullptr, base::Error::New("tls: failed to parse private key")};
      // The curve named inside the SEC1 structure wins, and the PKCS#8 algorithm parameter is used
      // when SEC1 names none.
      err = ImportEC(*out, *sec1, sec1->curve_oid.empty() ? info->curve_oid : sec1->curve_oid);
    } else {
      err = base::Error::New("tls: failed to parse private key (unsupported algorithm)");
    }
  } else if (auto sec1 = der::ParseSEC1(key.bytes)) {
    err = ImportEC(*out, *sec1, sec1->curve_oid);
  } else {
    err = ImportRSA(*out, key.bytes);
  }
  // Returning here destroys out, so a key container created before the failure is deleted from the
  // machine.
  if (err) return {nullptr, err};
  return {std::make_shared<Certificate>(std::move(out)), base::Error()};
}

}  // namespace native

const void* ClientCertContext(const Config& settings) {
  // Schannel receives the leaf's context, whose key property points at the imported key, or null
  // when no client certificate is set.
  return settings.ClientCertificate ? settings.ClientCertificate->native().leaf.get() : nullptr;
}

namespace {

// The server's chain built by an engine whose only root store is the pool.
std::pair<security::ScopedChain, base::Error> BuildChain(const CertPool& roots, PCCERT_CONTEXT cert) {
  // Wine accepts the exclusive root only with the structure's shorter,
  // Windows 7 size; Windows accepts that size as well.
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  // The pool's store becomes the only trust anchor for this engine, so the system roots play no
  // part.
  config.hExclusiveRoot = roots.native().store.get();
  HCERTCHAINENGINE created = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &created)) {
    return {security::ScopedChain(),
            base::Error::New("could not create a chain engine: " + platform::ErrorText(GetLastError()))};
  }
  const security::ScopedChainEngine engine(created);
  // The chain must allow server authentication. USAGE_MATCH_TYPE_AND with one identifier requires
  // exactly that usage.
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // The certificate's own store is searched for intermediates, so the certificates the server sent
  // can complete the chain.
  if (!CertGetCertificateChain(engine.get(), cert, nullptr, cert->hCertStore, &para, 0, nullptr, &built)) {
    return {security::ScopedChain(),
            base::Error::New("could not build the chain: " + platform::ErrorText(GetLastError()))};
  }
  return {security::ScopedChain(built), base::Error()};
}

// The chain's own status decides: the chain policy overlooks a partial
// chain under Wine.
base::Error CheckTrust(PCCERT_CHAIN_CONTEXT chain) {
  // Building a chain succeeds even for an untrusted one, so the status bits are what decide. An
  // unknown root or a partial chain is checked before time validity, and any other bit is reported
  // as its raw number.
  const DWORD s = chain->TrustStatus.dwErrorStatus;
  if (s == CERT_TRUST_NO_ERROR) return {};
  if (s & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return base::Error::New("certificate signed by unknown authority");
  }
  if (s & CERT_TRUST_IS_NOT_TIME_VALID) return base::Error::New("certificate has expired or is not yet valid");
  return base::Error::New(text::Sprintf("certificate is not trusted (status %d)", static_cast<long long>(s)));
}

base::Error CheckHostName(PCCERT_CHAIN_CONTEXT chain, const std::string& host) {
  std::wstring server = platform::Widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
  extra.cbSize = sizeof extra;
  extra.dwAuthType = AUTHTYPE_SERVER;
  extra.pwszServerName = server.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &extra;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The SSL policy with a server name checks the name against the leaf. A failed call and a
  // nonzero policy error are both treated as a mismatch.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) || status.dwError != 0) {
    return base::Error::New(text::Sprintf("certificate is not valid for %s: %s", host,
                                          platform::ErrorText(static_cast<unsigned long>(status.dwError))));
  }
  return {};
}

}  // namespace

base::Error VerifyServerCertificate(const Config& settings, const void* server_cert, const std::string& host) {
  // No error is returned when verification is skipped or no RootCAs are set. Otherwise the chain,
  // trust and host name are checked in that order, and the first error is returned.
  if (settings.InsecureSkipVerify || !settings.RootCAs) return {};
  const auto* cert = static_cast<PCCERT_CONTEXT>(server_cert);
  if (cert == nullptr) return base::Error::New("the server sent no certificate");
  auto [chain, err] = BuildChain(*settings.RootCAs, cert);
  if (err) return err;
  if (auto trust_err = CheckTrust(chain.get())) return trust_err;
  return CheckHostName(chain.get(), host);
}

}  // namespace tls
