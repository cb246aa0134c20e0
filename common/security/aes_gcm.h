// AES in GCM mode with a 12-byte nonce, a 16-byte tag and no additional data.
#pragma once

#include <utility>

#include "common/base/error.h"
#include "common/security/hex.h"

namespace security {

inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// Authenticates and decrypts ciphertext (tag appended). Keys of 16, 24 or 32
// bytes select AES-128/192/256; others fail with "crypto/aes: invalid key
// size N". A failed check is "cipher: message authentication failed".
std::pair<Bytes, base::Error> AesGcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& ciphertext_and_tag);

// Encrypts plaintext and appends the tag (provisioning and tests).
std::pair<Bytes, base::Error> AesGcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext);

// Bytes from the system's cryptographic random source.
std::pair<Bytes, base::Error> RandomBytes(size_t count);

// The error texts shared by both implementations.
base::Error InvalidKeySizeError(size_t size);
base::Error AuthenticationFailedError();

}  // namespace security
