/*
 * Implements Md5 on Windows CNG. The State holds the MD5 provider handle and a hash handle created
 * from it. New opens both, Update feeds data in pieces a ULONG can count, and Sum finishes the
 * hash once. After Sum, the finished flag makes every further call fail.
 */
#include <algorithm>
#include <string>

#include "common/base/text.h"
#include "common/security/crypto_handles_windows.h"
#include "common/security/md5.h"

namespace security {

struct Md5::State {
  ScopedAlgorithm alg;
  ScopedHash hash;  // declared after alg: destroyed before it
  bool finished = false;
};

namespace {

base::Error StatusError(const char* op, NTSTATUS status) {
  return base::Error::New(std::string("md5: ") + op + " failed with status " +
                          text::StatusCode(static_cast<std::uint32_t>(status)));
}

}  // namespace

Md5::Md5(std::unique_ptr<State> state) : state_(std::move(state)) {}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

std::pair<Md5, base::Error> Md5::New() {
  auto state = std::make_unique<State>();
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(st)) return {Md5(nullptr), StatusError("BCryptOpenAlgorithmProvider", st)};
  // Stored at once, so the provider is released when BCryptCreateHash fails and state is
  // destroyed.
  state->alg.reset(alg);
  // The provider allocates the hash object itself (Windows 7 and later).
  BCRYPT_HASH_HANDLE hash = nullptr;
  st = BCryptCreateHash(state->alg.get(), &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(st)) return {Md5(nullptr), StatusError("BCryptCreateHash", st)};
  state->hash.reset(hash);
  return {Md5(std::move(state)), base::Error()};
}

base::Error Md5::Update(const void* data, size_t size) {
  if (!state_ || state_->finished) return base::Error::New("md5: digest already finished");
  // BCryptHashData takes a non-const pointer; the data is only read.
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  // A size of zero skips the loop and succeeds without calling CNG.
  while (size > 0) {
    // ULONG is 32 bits while size_t may be wider, so each call takes at most 1 GiB. For example, 3
    // GiB takes three calls.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 0x40000000));
    const NTSTATUS st = BCryptHashData(state_->hash.get(), p, chunk, 0);
    if (!BCRYPT_SUCCESS(st)) return StatusError("BCryptHashData", st);
    p += chunk;
    size -= chunk;
  }
  return {};
}

std::pair<Bytes, base::Error> Md5::Sum() {
  if (!state_ || state_->finished) return {{}, base::Error::New("md5: digest already finished")};
  // Marked before finishing, so even a failed finish ends the digest.
  state_->finished = true;
  // CNG writes exactly kSize (16) bytes into the buffer.
  Bytes out(kSize);
  const NTSTATUS st = BCryptFinishHash(state_->hash.get(), out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return {{}, StatusError("BCryptFinishHash", st)};
  return {std::move(out), {}};
}

}  // namespace security
