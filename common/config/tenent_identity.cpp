#include "common/config/tenent_identity.h"

#include "common/base/strings.h"

namespace config {

base::Error DecryptTenentIdentity(TenentIdentity& identity, const std::function<void(const std::string&)>& report,
                                  const security::Diagnostics& diagnostics) {
  auto [key, key_err] = security::GetKey(identity.EncType, diagnostics);
  if (key_err) {
    report("E! Unable to get the key from the machine");
    return base::Error::Wrap("Error in geting encrypt  key", key_err);
  }

  // The ids: decrypted, then parsed as decimal numbers. The field takes the
  // parser's result even when parsing fails (0, or the nearest limit).
  struct IdStep {
    const std::string& encrypted;
    std::int64_t& field;
    const char* tampered_line;
    const char* decrypt_failure;
    const char* parse_failure;
  };
  const IdStep ids[] = {
      {identity.EncAssetId, identity.AssetId, "E! Tampered [tenent] assetId info\n",
       "Error in decrypting tenent assetId", "Error parsing tenent assetId"},
      {identity.EncTenentId, identity.TenentId, "E! Tampered [tenent]  tenentId info\n",
       "Error parsing tenent tenentId", "Error parsing tenent tenentId"},
  };
  for (const IdStep& step : ids) {
    auto [plain, decrypt_err] = security::Decrypt(step.encrypted, key);
    if (decrypt_err) {
      report(step.tampered_line);
      return base::Error::Wrap(step.decrypt_failure, decrypt_err);
    }
    auto [value, parse_err] = strings::ParseInt64(plain);
    step.field = value;
    if (parse_err) {
      report(step.tampered_line);
      return base::Error::Wrap(step.parse_failure, parse_err);
    }
  }

  if (!identity.EncSecKey.empty()) {
    auto [token, token_err] = security::Decrypt(identity.EncSecKey, key);
    identity.SecKey = token;
    if (token_err) {
      report("E! Tampered [tenent]  SecKey info\n");
      return base::Error::Wrap("Error parsing tenent SecKey", token_err);
    }
  }
  return {};
}

}  // namespace config
