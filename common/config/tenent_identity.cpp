#include "config/tenent_identity.h"

#include "base/strings.h"

namespace config {

base::Error DecryptTenentIdentity(TenentIdentity& identity, const std::function<void(const std::string&)>& report,
                                  const security::Diagnostics& diagnostics) {
  auto [key, key_err] = security::GetKey(identity.EncType, diagnostics);
  if (key_err) {
    report("E! Unable to get the key from the machine");
    return base::Error::Wrap("Error in geting encrypt  key", key_err);
  }

  auto [asset, asset_err] = security::Decrypt(identity.EncAssetId, key);
  if (asset_err) {
    report("E! Tampered [tenent] assetId info\n");
    return base::Error::Wrap("Error in decrypting tenent assetId", asset_err);
  }
  // The field takes the parser's result even when parsing fails: 0, or the
  // nearest limit for a number out of range.
  auto [asset_id, asset_parse_err] = strings::ParseInt64(asset);
  identity.AssetId = asset_id;
  if (asset_parse_err) {
    report("E! Tampered [tenent] assetId info\n");
    return base::Error::Wrap("Error parsing tenent assetId", asset_parse_err);
  }

  auto [tenent, tenent_err] = security::Decrypt(identity.EncTenentId, key);
  if (tenent_err) {
    report("E! Tampered [tenent]  tenentId info\n");
    return base::Error::Wrap("Error parsing tenent tenentId", tenent_err);
  }
  auto [tenent_id, tenent_parse_err] = strings::ParseInt64(tenent);
  identity.TenentId = tenent_id;
  if (tenent_parse_err) {
    report("E! Tampered [tenent]  tenentId info\n");
    return base::Error::Wrap("Error parsing tenent tenentId", tenent_parse_err);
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
