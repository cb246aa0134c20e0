/*
 * Builds the text of the asset-info file from an Identity. The tenant and asset ids are checked
 * first, then the plain fields. Next the machine key for enc_type is derived, and tenant, asset
 * and token are encrypted under it. Last come enc_type itself and the service names, written in
 * the clear. Any failure returns empty text and the error, so a caller never gets half a file.
 */
#include "tools/sealidentity/seal.h"

#include <string_view>

#include "common/base/text.h"

namespace seal {
namespace {

// Values go into TOML basic strings and key = value lines: nothing that would
// end or escape the string, or the line.
base::Error CheckPlain(std::string_view name, const std::string& value) {
  // An empty value passes; a display name such as My "Agent" is refused, because its quote would
  // end the TOML string early.
  if (value.find_first_of("\"\\\r\n") != std::string::npos) {
    return base::Error::New(text::Sprintf("%s must not contain quotes, backslashes or line breaks", name));
  }
  return {};
}

}  // namespace

std::pair<std::string, base::Error> SealIdentity(const Identity& id, const security::Diagnostics& diagnostics) {
  if (id.tenant_id.empty() || id.asset_id.empty()) {
    return {"", base::Error::New("tenant id and asset id are required")};
  }
  // Tenant, asset and token are not checked here: only their encrypted form is written to the
  // file.
  const std::pair<const char*, const std::string*> plain[] = {
      {"enc-type", &id.enc_type},
      {"service-name", &id.service_name},
      {"service-displayname", &id.service_displayname},
      {"updater-service-name", &id.updater_service_name},
      {"updater-service-displayname", &id.updater_service_displayname},
  };
  for (const auto& [name, value] : plain) {
    if (base::Error err = CheckPlain(name, *value)) return {"", err};
  }

  // Derived only after all input checks pass, so bad input never costs a key derivation; the same
  // enc_type is written out as its own line.
  auto [key, key_err] = security::GetKey(id.enc_type, diagnostics);
  if (key_err) return {"", base::Error::Wrap("deriving the machine key: ", key_err)};

  std::string out = "[tenent]\r\n";
  const auto line = [&out](const char* name, const std::string& value) {
    out += text::Sprintf("%s = \"%s\"\r\n", name, value);
  };
  const std::pair<const char*, const std::string*> secret[] = {
      {"enctenent_id", &id.tenant_id},
      {"encasset_id", &id.asset_id},
      {"encseckey_id", &id.asset_token},
  };
  for (const auto& [name, value] : secret) {
    // An empty token is left out of the file rather than encrypted; empty tenant or asset ids
    // cannot get here because of the check at the top.
    if (value->empty() && std::string_view(name) == "encseckey_id") continue;
    auto [sealed, err] = security::Encrypt(*value, key);
    // Whatever was appended to out so far is dropped with the error.
    if (err) return {"", base::Error::Wrap(text::Sprintf("encrypting %s: ", name), err)};
    line(name, sealed);
  }
  line("enc_type", id.enc_type);
  const std::pair<const char*, const std::string*> names[] = {
      {"windowsservice_name", &id.service_name},
      {"windowsservice_displayname", &id.service_displayname},
      {"windowsservice_name_tovrin", &id.updater_service_name},
      {"windowsservice_displayname_tovrin", &id.updater_service_displayname},
  };
  for (const auto& [name, value] : names) {
    // Empty names are left out, so the file holds only the names that were set.
    if (!value->empty()) line(name, *value);
  }
  return {out, {}};
}

}  // namespace seal
