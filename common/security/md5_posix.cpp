/*
 * Implements Md5 on OpenSSL's EVP digest interface. New creates a context and initialises it for
 * MD5, Update feeds bytes, and Sum finalises once. After that, the finished flag makes every
 * further call fail. Errors carry the text of OpenSSL's error queue.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

#include "common/security/md5.h"

namespace security {

struct Md5::State {
  struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
  // Set by the first Sum, even one that then fails, so a finalised context is never fed or
  // finalised again.
  bool finished = false;
};

namespace {

// Takes the oldest queued OpenSSL error and then clears the queue, so a later failure does not
// report a stale cause.
base::Error CryptoError(const char* op) {
  char buf[256] = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return base::Error::New(std::string("md5: ") + op + ": " + buf);
}

}  // namespace

Md5::Md5(std::unique_ptr<State> state) : state_(std::move(state)) {}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

std::pair<Md5, base::Error> Md5::New() {
  auto state = std::make_unique<State>();
  state->ctx.reset(EVP_MD_CTX_new());
  // A failed New returns an Md5 with no state, whose Update and Sum report "already finished".
  if (!state->ctx) return {Md5(nullptr), CryptoError("create context")};
  if (EVP_DigestInit_ex(state->ctx.get(), EVP_md5(), nullptr) != 1) return {Md5(nullptr), CryptoError("init")};
  return {Md5(std::move(state)), base::Error()};
}

base::Error Md5::Update(const void* data, size_t size) {
  if (!state_ || state_->finished) return base::Error::New("md5: digest already finished");
  // An empty piece changes nothing and skips the OpenSSL call.
  if (size == 0) return {};
  if (EVP_DigestUpdate(state_->ctx.get(), data, size) != 1) return CryptoError("update");
  return {};
}

std::pair<Bytes, base::Error> Md5::Sum() {
  if (!state_ || state_->finished) return {{}, base::Error::New("md5: digest already finished")};
  state_->finished = true;
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len) != 1) return {{}, CryptoError("final")};
  // The buffer starts at EVP_MAX_MD_SIZE and is trimmed to what was written: 16 bytes for MD5.
  out.resize(len);
  return {std::move(out), {}};
}

}  // namespace security
