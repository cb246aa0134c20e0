/*
 * Implements AES-GCM open, seal and random bytes on OpenSSL's EVP interface. The key length picks
 * the cipher, and the last 16 bytes of sealed input are the tag, which is handed to OpenSSL before
 * the final step where a wrong key, nonce or altered data is detected. Each context is owned by a
 * unique_ptr, so it is freed on every return path.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "common/security/aes_gcm.h"

namespace security {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const EVP_CIPHER* CipherFor(size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

base::Error OpenSslError(const char* what) { return base::Error::New(std::string("openssl: ") + what + " failed"); }

}  // namespace

std::pair<Bytes, base::Error> AesGcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& sealed) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  // The key size is checked before the nonce and length, so a bad key reports its size rather than
  // an authentication failure.
  if (cipher == nullptr) return {{}, InvalidKeySizeError(key.size())};
  if (nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize) return {{}, AuthenticationFailedError()};

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return {{}, OpenSslError("EVP_CIPHER_CTX_new")};
  const size_t text_size = sealed.size() - kGcmTagSize;
  // The spare byte keeps data() pointing at real storage when the ciphertext is empty; a 16-byte
  // input has text_size 0, gets a 1-byte buffer and is resized to 0 at the end.
  Bytes plain(text_size + 1);  // never a zero-sized buffer
  int len = 0;
  Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
  // The tag has to be set before EVP_DecryptFinal_ex, which is where it is compared; any failure
  // up to there is reported as an authentication failure.
  if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(), static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1) {
    return {{}, AuthenticationFailedError()};
  }
  int final_len = 0;
  // The final step writes after the update's output; GCM is a stream mode, so len plus final_len
  // equals text_size.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &final_len) != 1) return {{}, AuthenticationFailedError()};
  plain.resize(static_cast<size_t>(len + final_len));
  return {std::move(plain), {}};
}

std::pair<Bytes, base::Error> AesGcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (cipher == nullptr) return {{}, InvalidKeySizeError(key.size())};
  if (nonce.size() != kGcmNonceSize) return {{}, base::Error::New("cipher: incorrect nonce length given to GCM")};

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return {{}, OpenSslError("EVP_CIPHER_CTX_new")};
  // This leaves room for the ciphertext, which in GCM is as long as the plaintext, for the 16-byte
  // tag written after it, and for one spare byte so an empty plaintext still has a buffer.
  Bytes out(plaintext.size() + kGcmTagSize + 1);
  int len = 0;
  int final_len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &final_len) != 1) {
    return {{}, OpenSslError("AES-GCM encryption")};
  }
  const size_t text_size = static_cast<size_t>(len + final_len);
  // The tag can only be read after the final step; it is placed right after the ciphertext, giving
  // ciphertext followed by tag.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), out.data() + text_size) !=
      1) {
    return {{}, OpenSslError("EVP_CTRL_GCM_GET_TAG")};
  }
  out.resize(text_size + kGcmTagSize);
  return {std::move(out), {}};
}

std::pair<Bytes, base::Error> RandomBytes(size_t count) {
  Bytes out(count);
  // A zero count skips RAND_bytes and returns an empty vector.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) return {{}, OpenSslError("RAND_bytes")};
  return {std::move(out), {}};
}

}  // namespace security
