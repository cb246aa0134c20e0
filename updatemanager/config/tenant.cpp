/*
 * Loads the tenant identity from assetinfo.conf into Config::TenentInfo and publishes part of it
 * to registry memory. The file is loaded and parsed, and its [tenent] table is decoded. An empty
 * enc_type is then filled from a key = value reading of the file named by "assetinfoPath". Next
 * the identity is decrypted, empty service names are filled from that reading or from built-in
 * defaults, and the names and encryption type are published. enc_type is settled before
 * decryption, and publishing comes only after decryption succeeds, so a failure leaves memory
 * untouched. TenentInfo must be non-null before the call.
 */
#include "common/base/log.h"
#include "common/base/plainlog.h"
#include "common/base/strings.h"
#include "common/base/text.h"
#include "updatemanager/config/config.h"
#include "updatemanager/config/toml_decode.h"
#include "updatemanager/config/toml_loader.h"
#include "common/registry/line_reader.h"
#include "common/registry/memory.h"
#include "common/registry/service_names.h"

namespace config {
namespace {

using toml_decode::Field;

// Keys must match exactly; an unknown key fails with an error naming config.TenentDetails.
std::vector<Field> TenentFields(TenentDetails* t) {
  return {
      toml_decode::Text("EncTenentId", "enctenent_id", &t->EncTenentId),
      toml_decode::Text("EncAssetId", "encasset_id", &t->EncAssetId),
      toml_decode::Text("EncType", "enc_type", &t->EncType),
      toml_decode::Text("EncSecKey", "encseckey_id", &t->EncSecKey),
      toml_decode::Text("WinServiceName", "windowsservice_name", &t->WinServiceName),
      toml_decode::Text("WinServiceDisplayName", "windowsservice_displayname", &t->WinServiceDisplayName),
      toml_decode::Text("WinServiceNameTovrin", "windowsservice_name_tovrin", &t->WinServiceNameTovrin),
      toml_decode::Text("WinServiceDisplayNameTovrin", "windowsservice_displayname_tovrin",
                        &t->WinServiceDisplayNameTovrin),
      toml_decode::Text("MacAgent", "macAgent", &t->MacAgent),
      toml_decode::Text("MacTovrin", "macTovrin", &t->MacTovrin),
      toml_decode::Text("MacTray", "macTray", &t->MacTray),
  };
}

// Serves both as decryption's log callback and as the first entry of the diagnostics.
void LogLine(const std::string& message) { logging::Std().Info(message); }

// Built once: the first entry logs through the standard logger, the second writes through
// plainlog, and the third is left null.
const security::Diagnostics& UpdaterDiagnostics() {
  static const security::Diagnostics kDiagnostics{
      LogLine,
      [](const std::string& message) { plainlog::Output(message); },
      nullptr,
  };
  return kDiagnostics;
}

// The key = value reading of assetinfo.conf, used only for fallbacks.
registry::KeyValues FallbackPairs() {
  // The path comes from registry memory, not from GetTenantInfo's argument. Without it, the empty
  // result sends every fill to its default.
  const std::optional<std::string> path = registry::GetMemoryText("assetinfoPath");
  if (!path) {
    logging::Std().Info("E! [updatemanager] Unable to get assetinfo. ",
                        base::Error::New("the path of assetinfo.conf is not known"));
    return {};
  }
  auto [pairs, err] = registry::ReadAssetInfo(*path);
  // The read error is logged but not returned; whatever pairs the reader gave back are still used.
  if (err) logging::Std().Info("E! [updatemanager] Unable to get assetinfo. ", err);
  return pairs;
}

// A trimmed field that is empty takes the file's pair when it exists (even
// with an empty value), else the fallback.
void FillFromPairs(std::string& field, const registry::KeyValues& pairs, const std::string& key,
                   const std::string& fallback) {
  // Trimming writes back, so " 1 " becomes "1" even when no fallback is needed.
  field = strings::TrimSpace(field);
  if (!field.empty()) return;
  auto it = pairs.find(key);
  // A key present with an empty value wins over the default. The tests show windowsservice_name =
  // "  " staying blank for this reason.
  field = it != pairs.end() ? it->second : fallback;
}

}  // namespace

base::Error Config::GetTenantInfo(const std::string& path) {
  auto [content, load_err] = loadConfig(path);
  if (load_err) return base::Error::Wrap(text::Sprintf("Error loading %s, ", path), load_err);
  auto [doc, parse_err] = parseConfig(content);
  if (parse_err) return base::Error::Wrap(text::Sprintf("Error parsing %s, ", path), parse_err);

  const toml::node* node = doc.table.get("tenent");
  // Without a [tenent] table the call succeeds, with nothing decoded, decrypted or published.
  if (node == nullptr) return {};
  const toml::table* table = node->as_table();
  if (table == nullptr) return base::Error::New(text::Sprintf("%s: invalid configuration", path));

  TenentDetails& tenent = *TenentInfo;
  if (base::Error err = toml_decode::DecodeTable(*table, doc.text, "config.TenentDetails", TenentFields(&tenent))) {
    logging::Std().Info("E! [updatemanager] Could not parse [tenent] config :", err);
    return base::Error::Wrap(text::Sprintf("Error parsing %s, ", path), err);
  }

  // Read once and shared by all five fills. The tests show an enc_type written above the [tenent]
  // table reaching EncType this way.
  const registry::KeyValues pairs = FallbackPairs();
  FillFromPairs(tenent.EncType, pairs, "enc_type", "");

  // Runs after the enc_type fill, since decryption takes the completed record. On error it returns
  // before any name is filled or published.
  if (base::Error err = DecryptTenentIdentity(tenent, LogLine, UpdaterDiagnostics())) return err;

  FillFromPairs(tenent.WinServiceName, pairs, "windowsservice_name", registry::kAgentServiceDefault);
  FillFromPairs(tenent.WinServiceDisplayName, pairs, "windowsservice_displayname", registry::kAgentServiceDefault);
  FillFromPairs(tenent.WinServiceNameTovrin, pairs, "windowsservice_name_tovrin", registry::kUpdaterServiceDefault);
  FillFromPairs(tenent.WinServiceDisplayNameTovrin, pairs, "windowsservice_displayname_tovrin",
                registry::kUpdaterServiceDefault);

  // Published only after every earlier step succeeded. The tests read these keys back as proof of
  // a complete load.
  registry::AddMemory("windowsservice_name", tenent.WinServiceName);
  registry::AddMemory("windowsservice_displayname", tenent.WinServiceDisplayName);
  registry::AddMemory("windowsservice_name_tovrin", tenent.WinServiceNameTovrin);
  registry::AddMemory("windowsservice_displayname_tovrin", tenent.WinServiceDisplayNameTovrin);
  registry::AddMemory("enc_type", tenent.EncType);
  return {};
}

}  // namespace config
