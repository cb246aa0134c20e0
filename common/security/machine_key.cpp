/*
 * Derives a key string from the machine and uses it for AES-GCM over hexadecimal text. GetKey
 * picks the source by encType: "1" takes the system UUID joined to kKeyPad, and anything else
 * takes the chosen adapter's hardware address; failures go to whichever diagnostics callbacks are
 * set. Encrypt and Decrypt hex-decode that key string and store the nonce followed by the sealed
 * data as one hex string.
 */
#include "common/security/machine_key.h"

#include "common/base/strings.h"
#include "common/base/text.h"
#include "build_settings.h"
#include "common/security/aes_gcm.h"
#include "common/security/hex.h"

namespace security {

// Only 6-byte addresses count and the lowest interface index wins, with ties keeping the first in
// list order; the result looks like "aa:bb:cc:dd:ee:ff" in lower case.
std::string ChooseAdapterAddress(const std::vector<Adapter>& adapters) {
  const Adapter* chosen = nullptr;
  for (const Adapter& a : adapters) {
    if (a.hardware_address.size() != 6) continue;
    if (chosen == nullptr || a.index < chosen->index) chosen = &a;
  }
  if (chosen == nullptr) return "";
  std::string text;
  for (size_t i = 0; i < chosen->hardware_address.size(); ++i) {
    if (i) text += ':';
    text += HexEncode(&chosen->hardware_address[i], 1);
  }
  return text;
}

std::string UuidKeyString(std::string_view pad, std::string_view uuid) {
  const std::string joined = std::string(pad) + strings::RemoveAll(uuid, "-");
  // Only the last 32 characters are kept; a 36-character UUID gives 32 digits once its dashes are
  // removed, so the pad in front is cut, while a shorter uuid keeps the pad's tail.
  return joined.size() <= 32 ? joined : joined.substr(joined.size() - 32);
}

std::string AdapterKeyString(std::string_view address) {
  std::string text(address);
  // Only the first colon is removed: "aa:bb:cc:dd:ee:ff" becomes "aabb:cc:dd:ee:ff", 16 characters
  // whose character codes are hex-encoded to 32 digits, which decode to 16 key bytes.
  if (const size_t colon = text.find(':'); colon != std::string::npos) text.erase(colon, 1);
  return HexEncode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::pair<std::string, base::Error> GetMacAddr() {
  auto [adapters, err] = ListAdapters();
  if (err) return {"", err};
  return {ChooseAdapterAddress(adapters), {}};
}

std::string GetWindowsUUID(const Diagnostics& diagnostics) {
  auto [uuid, err] = QueryMachineUuid();
  if (err) {
    if (diagnostics.uuid_query_failed) {
      diagnostics.uuid_query_failed(text::Sprintf("E! Error while fetching Win32_ComputerSystemProduct info %v", err));
    }
    // After a failed query the key is built from the pad alone.
    uuid.clear();
  }
  return UuidKeyString(settings::kKeyPad, uuid);
}

std::pair<std::string, base::Error> GetKey(const std::string& encType, const Diagnostics& diagnostics) {
  if (encType == "1") return {GetWindowsUUID(diagnostics), {}};
  auto [address, err] = GetMacAddr();
  if (err) {
    if (diagnostics.mac_address_failed) diagnostics.mac_address_failed("E! unable to get the mac address");
    return {"", err};
  }
  // 17 is the length of six colon-joined pairs; any other length, including empty when no adapter
  // qualifies, is reported but still used.
  if (address.size() != 17 && diagnostics.unexpected_mac_address) diagnostics.unexpected_mac_address(address);
  return {AdapterKeyString(address), {}};
}

std::pair<std::string, base::Error> Decrypt(std::string_view encryptedString, std::string_view keyString) {
  const Bytes key = HexDecodePrefix(keyString);
  const Bytes data = HexDecodePrefix(encryptedString);
  // Decoding stops at the first non-hex character, so the key length is judged after that cut.
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return {"", InvalidKeySizeError(key.size())};
  // Shorter than the nonce: nothing to authenticate.
  if (data.size() < kGcmNonceSize) return {"", AuthenticationFailedError()};
  // The first 12 bytes are the nonce and the rest is ciphertext with its 16-byte tag.
  const Bytes nonce(data.begin(), data.begin() + kGcmNonceSize);
  const Bytes sealed(data.begin() + kGcmNonceSize, data.end());
  auto [plain, err] = AesGcmOpen(key, nonce, sealed);
  if (err) return {"", err};
  return {std::string(plain.begin(), plain.end()), {}};
}

std::pair<std::string, base::Error> Encrypt(std::string_view plaintext, std::string_view keyString) {
  const Bytes key = HexDecodePrefix(keyString);
  auto [nonce, rand_err] = RandomBytes(kGcmNonceSize);
  if (rand_err) return {"", rand_err};
  auto [sealed, err] = AesGcmSeal(key, nonce, Bytes(plaintext.begin(), plaintext.end()));
  if (err) return {"", err};
  // The output is the nonce followed by ciphertext and tag, the layout that Decrypt splits.
  Bytes out = nonce;
  out.insert(out.end(), sealed.begin(), sealed.end());
  return {HexEncode(out), {}};
}

}  // namespace security
