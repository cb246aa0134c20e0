// Owners for the handles of Windows' cryptography: BCrypt algorithms, keys
// and hashes; NCrypt providers and keys; crypt32 certificate stores,
// certificates, chain engines and chains; CAPI key containers and keys. One
// traits type per kind names its close function, so every object is freed
// exactly once by its owner.
#pragma once

#include <windows.h>
// These need the types of windows.h.
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>

#include "common/platform/scoped_handle_windows.h"

namespace security {

namespace close {
inline void Algorithm(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
inline void Key(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }
inline void Hash(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
inline void NCryptObject(NCRYPT_HANDLE h) { NCryptFreeObject(h); }
inline void Store(HCERTSTORE h) { CertCloseStore(h, 0); }
inline void Certificate(PCCERT_CONTEXT h) { CertFreeCertificateContext(h); }
inline void ChainEngine(HCERTCHAINENGINE h) { CertFreeCertificateChainEngine(h); }
inline void Chain(PCCERT_CHAIN_CONTEXT h) { CertFreeCertificateChain(h); }
inline void CapiProvider(HCRYPTPROV h) { CryptReleaseContext(h, 0); }
inline void CapiKey(HCRYPTKEY h) { CryptDestroyKey(h); }
}  // namespace close

using ScopedAlgorithm = platform::ScopedHandle<platform::NullableHandleTraits<BCRYPT_ALG_HANDLE, close::Algorithm>>;
using ScopedKey = platform::ScopedHandle<platform::NullableHandleTraits<BCRYPT_KEY_HANDLE, close::Key>>;
using ScopedHash = platform::ScopedHandle<platform::NullableHandleTraits<BCRYPT_HASH_HANDLE, close::Hash>>;
// NCrypt providers and keys share one handle type and one free function.
using ScopedNCrypt = platform::ScopedHandle<platform::NullableHandleTraits<NCRYPT_HANDLE, close::NCryptObject>>;
using ScopedCertStore = platform::ScopedHandle<platform::NullableHandleTraits<HCERTSTORE, close::Store>>;
using ScopedCertificate = platform::ScopedHandle<platform::NullableHandleTraits<PCCERT_CONTEXT, close::Certificate>>;
using ScopedChainEngine = platform::ScopedHandle<platform::NullableHandleTraits<HCERTCHAINENGINE, close::ChainEngine>>;
using ScopedChain = platform::ScopedHandle<platform::NullableHandleTraits<PCCERT_CHAIN_CONTEXT, close::Chain>>;
using ScopedCapiProvider = platform::ScopedHandle<platform::NullableHandleTraits<HCRYPTPROV, close::CapiProvider>>;
using ScopedCapiKey = platform::ScopedHandle<platform::NullableHandleTraits<HCRYPTKEY, close::CapiKey>>;

}  // namespace security
