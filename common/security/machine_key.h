// The machine key under which the identity values were encrypted, and their
// decryption.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/security/machine.h"

namespace security {

// Where each program writes the diagnostics of key derivation.
struct Diagnostics {
  // "E! unable to get the mac address"
  std::function<void(const std::string&)> mac_address_failed;
  // "E! Error while fetching Win32_ComputerSystemProduct info <error>"
  std::function<void(const std::string&)> uuid_query_failed;
  // Optional: called with the adapter text when it is not 17 characters.
  std::function<void(const std::string&)> unexpected_mac_address;
};

// Address text ("aa:bb:cc:dd:ee:ff") of the qualifying adapter with the
// smallest index (the earliest among equals); only 6-byte addresses qualify.
// Empty when none does.
std::string ChooseAdapterAddress(const std::vector<Adapter>& adapters);

// The last 32 characters of pad + uuid with its dashes removed.
std::string UuidKeyString(std::string_view pad, std::string_view uuid);

// Hex text of the address with only its first ':' removed.
std::string AdapterKeyString(std::string_view address);

// Address text of the chosen adapter, empty when none qualifies; an error
// only when the adapters cannot be listed.
std::pair<std::string, base::Error> GetMacAddr();

// The machine UUID as a 32-character key string (see UuidKeyString with the
// build's key pad). Never fails: a failed query is reported and reads as empty.
std::string GetWindowsUUID(const Diagnostics& diagnostics);

// Key string for the encryption type: exactly "1" selects the machine UUID,
// anything else the adapter address.
std::pair<std::string, base::Error> GetKey(const std::string& encType, const Diagnostics& diagnostics);

// Decrypts hex text (nonce, then ciphertext with its tag) under the hex key.
std::pair<std::string, base::Error> Decrypt(std::string_view encryptedString, std::string_view keyString);

// The inverse of Decrypt under a fresh random nonce (provisioning, tests).
std::pair<std::string, base::Error> Encrypt(std::string_view plaintext, std::string_view keyString);

}  // namespace security
