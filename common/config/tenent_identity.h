// The identity both programs send with their requests, and its decryption.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/base/error.h"
#include "common/security/machine_key.h"

namespace config {

// Encrypted values as stored in assetinfo.conf and what they decrypt to.
struct TenentIdentity {
  std::string EncTenentId;
  std::int64_t TenentId = 0;
  std::string EncAssetId;
  std::int64_t AssetId = 0;
  std::string EncType;
  std::string EncSecKey;
  std::string SecKey;  // asset token; a secret, never logged
};

// Derives the machine key for EncType and decrypts the asset id, the tenant
// id and, when present, the asset token into the record. Each failure is
// reported (one line) and returned with its cause; fields decrypted before a
// failure keep their values.
base::Error DecryptTenentIdentity(TenentIdentity& identity, const std::function<void(const std::string&)>& report,
                                  const security::Diagnostics& diagnostics);

}  // namespace config
