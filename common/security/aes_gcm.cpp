/*
 * Builds the two error texts that both platform implementations return, so callers see the same
 * messages on either system.
 */
#include "common/security/aes_gcm.h"

#include <string>

namespace security {

base::Error InvalidKeySizeError(size_t size) {
  return base::Error::New("crypto/aes: invalid key size " + std::to_string(size));
}

base::Error AuthenticationFailedError() { return base::Error::New("cipher: message authentication failed"); }

}  // namespace security
