// MD5 digest (RFC 1321) computed over data fed in pieces, so a file of any
// size is hashed through a fixed buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "common/base/error.h"
#include "common/security/hex.h"

namespace security {

class Md5 {
 public:
  static constexpr size_t kSize = 16;

  // A fresh digest; fails only when the crypto provider is unavailable.
  static std::pair<Md5, base::Error> New();

  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  ~Md5();

  base::Error Update(const void* data, size_t size);
  // The 16-byte digest of everything fed so far. The digest cannot be fed
  // after this.
  std::pair<Bytes, base::Error> Sum();

  struct State;

 private:
  explicit Md5(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace security
