/*
 * Implements the same AES-GCM open, seal and random bytes with Windows CNG. OpenKey opens an AES
 * provider, switches it to GCM chaining and imports the raw key, with the handles owned by
 * ScopedAlgorithm and ScopedKey so they close on return. ModeInfo points BCrypt at the nonce and
 * at the tag buffer, which decryption reads and encryption fills. Sizes are checked up front so
 * the error texts match the OpenSSL build.
 */
#include "common/base/text.h"
#include "common/security/aes_gcm.h"
#include "common/security/crypto_handles_windows.h"

namespace security {
namespace {

// The error text names the failed BCrypt call and its status as formatted by text::StatusCode.
base::Error StatusError(const char* what, NTSTATUS status) {
  return base::Error::New(
      text::Sprintf("bcrypt: %s failed with status %s", what, text::StatusCode(static_cast<std::uint32_t>(status))));
}

// Opens AES-GCM with the given key.
base::Error OpenKey(const Bytes& key, ScopedAlgorithm& alg, ScopedKey& handle) {
  BCRYPT_ALG_HANDLE opened = nullptr;
  NTSTATUS st = BCryptOpenAlgorithmProvider(&opened, BCRYPT_AES_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(st)) return StatusError("BCryptOpenAlgorithmProvider", st);
  // The provider is owned before the next calls, so a failed property or key step still closes it.
  alg.reset(opened);
  // The size is sizeof of the wide string constant, so it counts the terminating null character.
  st = BCryptSetProperty(alg.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                         sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
  if (!BCRYPT_SUCCESS(st)) return StatusError("BCryptSetProperty(GCM)", st);
  BCRYPT_KEY_HANDLE generated = nullptr;
  st = BCryptGenerateSymmetricKey(alg.get(), &generated, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                  static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(st)) return StatusError("BCryptGenerateSymmetricKey", st);
  handle.reset(generated);
  return {};
}

// The macro fills the structure's size and version fields before the nonce and tag are set; only
// pointers are stored, so the nonce and tag buffers must stay alive through the BCrypt call.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO ModeInfo(const Bytes& nonce, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce.data());
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kGcmTagSize);
  return info;
}

bool ValidKeySize(size_t n) { return n == 16 || n == 24 || n == 32; }

}  // namespace

std::pair<Bytes, base::Error> AesGcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& sealed) {
  // The key is checked here so a bad size gives the same text as the OpenSSL build.
  if (!ValidKeySize(key.size())) return {{}, InvalidKeySizeError(key.size())};
  if (nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize) return {{}, AuthenticationFailedError()};
  ScopedAlgorithm alg;
  ScopedKey handle;
  if (base::Error err = OpenKey(key, alg, handle)) return {{}, err};

  const size_t text_size = sealed.size() - kGcmTagSize;
  // Ciphertext and tag are split into separate buffers because BCrypt takes the tag through the
  // mode info rather than appended to the input.
  Bytes cipher_text(sealed.begin(), sealed.begin() + static_cast<long>(text_size));
  Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
  auto info = ModeInfo(nonce, tag.data());
  Bytes plain(text_size + 1);
  ULONG written = 0;
  // An empty ciphertext passes a null input; plain has a spare byte so its pointer is valid even
  // when text_size is 0, while the output size given is still text_size.
  const NTSTATUS st = BCryptDecrypt(handle.get(), cipher_text.empty() ? nullptr : cipher_text.data(),
                                    static_cast<ULONG>(text_size), &info, nullptr, 0, plain.data(),
                                    static_cast<ULONG>(text_size), &written, 0);
  // On a failed tag check the output length may still be set: ignore the output.
  if (!BCRYPT_SUCCESS(st)) return {{}, AuthenticationFailedError()};
  plain.resize(written);
  return {std::move(plain), {}};
}

std::pair<Bytes, base::Error> AesGcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext) {
  if (!ValidKeySize(key.size())) return {{}, InvalidKeySizeError(key.size())};
  if (nonce.size() != kGcmNonceSize) return {{}, base::Error::New("cipher: incorrect nonce length given to GCM")};
  ScopedAlgorithm alg;
  ScopedKey handle;
  if (base::Error err = OpenKey(key, alg, handle)) return {{}, err};

  Bytes out(plaintext.size() + kGcmTagSize);
  // BCrypt writes the tag straight into out after plaintext.size() bytes of ciphertext, so no
  // resize is needed; 5 bytes of plaintext give a 21-byte result.
  auto info = ModeInfo(nonce, out.data() + plaintext.size());
  Bytes input = plaintext;
  ULONG written = 0;
  const NTSTATUS st = BCryptEncrypt(handle.get(), input.empty() ? nullptr : input.data(),
                                    static_cast<ULONG>(input.size()), &info, nullptr, 0,
                                    out.data(), static_cast<ULONG>(plaintext.size()), &written, 0);
  // Encryption failures keep BCrypt's status in the error text.
  if (!BCRYPT_SUCCESS(st)) return {{}, StatusError("BCryptEncrypt", st)};
  return {std::move(out), {}};
}

std::pair<Bytes, base::Error> RandomBytes(size_t count) {
  Bytes out(count);
  // A zero count returns an empty vector without calling BCryptGenRandom.
  if (count == 0) return {std::move(out), {}};
  // A null algorithm handle with the system-preferred flag uses the default generator without
  // opening a provider.
  const NTSTATUS st = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(st)) return {{}, StatusError("BCryptGenRandom", st)};
  return {std::move(out), {}};
}

}  // namespace security
