/*
 * Builds the updater's Config from TOML text and reads the version file. GetPatchConfiguration
 * first creates the record with two endpoint records and an empty tenant record, then parses the
 * text with parseConfig. It decodes the upgrade, patchinfo and patchstatus tables through field
 * lists that point into that record. A missing table keeps the record's defaults. A key that is
 * not a table, or a table that fails to decode, ends the load with an error and no record.
 * GetUpgradeVersion is separate: it fills Version and IsUpgrade from a file.
 */
#include "updatemanager/config/config.h"

#include "common/base/files.h"
#include "common/base/log.h"
#include "common/base/strings.h"
#include "common/base/text.h"
#include "updatemanager/config/toml_decode.h"
#include "updatemanager/config/toml_loader.h"
#include "common/registry/domain.h"

namespace config {
namespace {

using toml_decode::Field;

// Each Field writes through a pointer into *c, so c must outlive the decoding. With an empty TOML
// key, the tests show LogPusherUrl, log_pusher_url and logpusherurl all reaching LogPusherUrl.
std::vector<Field> ConfigFields(Config* c) {
  return {
      toml_decode::Int64("DownloadRetries", "download_retries", &c->DownloadRetries),
      toml_decode::DurationValue("ShutdownTimeOut", "shutdown_timeout", &c->ShutdownTimeOut),
      toml_decode::Text("LogPusherUrl", "", &c->LogPusherUrl),
  };
}

}  // namespace

std::pair<base::Error, std::shared_ptr<Config>> GetPatchConfiguration(std::string_view name, std::string_view text) {
  auto conf = std::make_shared<Config>();
  // The endpoints are created before decoding, so sections missing from the text still leave
  // non-null records. The tests show their defaults as a loopback URL, POST and a 300s timeout.
  conf->PatchInfo = NewConnectProp();
  conf->PatchStatus = NewConnectProp();
  conf->TenentInfo = std::make_shared<TenentDetails>();

  const std::string parse_prefix = text::Sprintf("Error parsing %s, ", name);
  auto [doc, err] = parseConfig(text);
  if (err) return {base::Error::Wrap(parse_prefix, err), nullptr};

  struct Section {
    const char* key;
    std::string_view type_name;
    std::vector<Field> fields;
    const char* failure_line;  // logged when the section does not decode
  };
  // Only the two endpoint sections log a failure line; an [upgrade] failure returns its error
  // silently.
  const Section sections[] = {
      {"upgrade", "config.Config", ConfigFields(conf.get()), nullptr},
      {"patchinfo", "config.ConnectProp", toml_decode::ConnectPropFields(conf->PatchInfo.get()),
       "E! Could not parse [patchinfo] config\n"},
      {"patchstatus", "config.ConnectProp", toml_decode::ConnectPropFields(conf->PatchStatus.get()),
       "E! Could not parse [patchstatus] config\n"},
  };
  for (const Section& section : sections) {
    // Tables other than these three, such as [other], are ignored.
    const toml::node* node = doc.table.get(section.key);
    if (node == nullptr) continue;
    const toml::table* table = node->as_table();
    // For example, "upgrade = 1" gives "n: invalid configuration", without the parse prefix.
    if (table == nullptr) return {base::Error::New(text::Sprintf("%s: invalid configuration", name)), nullptr};
    // The document text goes along so that values can be read as written and errors can carry line
    // numbers.
    if (base::Error decode_err = toml_decode::DecodeTable(*table, doc.text, section.type_name, section.fields)) {
      if (section.failure_line != nullptr) logging::Std().Info(section.failure_line);
      return {base::Error::Wrap(parse_prefix, decode_err), nullptr};
    }
  }

  // The default applies whether the [upgrade] table is missing or only lacks the key.
  if (conf->LogPusherUrl.empty()) conf->LogPusherUrl = std::string(registry::ProdUsLambdaUrl()) + "/sync";
  return {base::Error(), conf};
}

base::Error Config::GetUpgradeVersion(const std::string& path) {
  auto [content, read_err] = files::ReadFile(path);
  if (read_err) {
    logging::Std().Info("E! [updateManager] unable to parse build version", read_err);
    return read_err;
  }
  const std::vector<std::string> fields = strings::Fields(content);
  // IsUpgrade is true for an empty file, for a version alone, or when the second field is
  // "upgrade"; for example "5 revert" gives false. It is set even when the version then fails to
  // parse.
  IsUpgrade = fields.size() <= 1 || fields[1] == "upgrade";
  // An empty file has no version field: it reads as an empty, unparsable one.
  auto [version, parse_err] = strings::ParseInt64(fields.empty() ? std::string() : fields[0]);
  if (parse_err) {
    logging::Std().Info("E! Unable to parse version");
    return parse_err;
  }
  // Version changes only on a successful parse.
  Version = version;
  return {};
}

}  // namespace config
