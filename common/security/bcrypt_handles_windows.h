// Owners for BCrypt's algorithm, key and hash handles, each with its own
// close function.
#pragma once

#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include "common/platform/scoped_handle_windows.h"

namespace security {

struct BCryptAlgorithmTraits {
  using handle_type = BCRYPT_ALG_HANDLE;
  static handle_type Invalid() { return nullptr; }
  static bool IsValid(handle_type h) { return h != nullptr; }
  static void Close(handle_type h) { BCryptCloseAlgorithmProvider(h, 0); }
};

struct BCryptKeyTraits {
  using handle_type = BCRYPT_KEY_HANDLE;
  static handle_type Invalid() { return nullptr; }
  static bool IsValid(handle_type h) { return h != nullptr; }
  static void Close(handle_type h) { BCryptDestroyKey(h); }
};

struct BCryptHashTraits {
  using handle_type = BCRYPT_HASH_HANDLE;
  static handle_type Invalid() { return nullptr; }
  static bool IsValid(handle_type h) { return h != nullptr; }
  static void Close(handle_type h) { BCryptDestroyHash(h); }
};

using ScopedAlgorithm = platform::ScopedHandle<BCryptAlgorithmTraits>;
using ScopedKey = platform::ScopedHandle<BCryptKeyTraits>;
using ScopedHash = platform::ScopedHandle<BCryptHashTraits>;

}  // namespace security
