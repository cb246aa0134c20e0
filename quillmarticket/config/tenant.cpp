#include <cstdio>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "quillmarticket/config/ticket_config.h"
#include "common/registry/line_reader.h"

namespace config {
namespace {

void PrintLine(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
}

// The identity decryption's reports, one line each on standard output: a
// report that already ends its line (the updater's log keeps an empty line
// after those) gets no second line break here.
void PrintReport(const std::string& message) {
  if (message.ends_with('\n')) {
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
  } else {
    PrintLine(message);
  }
}

const security::Diagnostics& WindowDiagnostics() {
  static const security::Diagnostics kDiagnostics{
      PrintLine,
      // Written without a line break of its own.
      [](const std::string& message) {
        std::fputs(message.c_str(), stdout);
        std::fflush(stdout);
      },
      [](const std::string& address) { PrintLine(text::Join("I! test value is ", address)); },
  };
  return kDiagnostics;
}

}  // namespace

base::Error Config::GetTenantInfo(const std::string& path) {
  PrintLine(text::Join("inside GetTenantInfo", path));
  auto [pairs, err] = registry::ReadFileInfo(path, true);
  if (err) PrintLine(text::Join("E! [quillmarticket] Unable to get assetinfo. ", err));
  PrintLine(text::Join("I! ReadFileInfo:", pairs));

  TenentDetails& tenent = *TenentInfo;
  const struct {
    const char* key;
    std::string* field;
    const char* missing_line;
  } encrypted[] = {
      {"encasset_id", &tenent.EncAssetId, "E! cannot find the the encasset_id(assetId) field in assetinfo.conf file"},
      {"enctenent_id", &tenent.EncTenentId,
       "E! cannot find the the enctenent_id(tenentId) field in assetinfo.conf file"},
      {"encseckey_id", &tenent.EncSecKey,
       "E! cannot find the the encseckey_id(securityKey) field in assetinfo.conf file"},
  };
  for (const auto& e : encrypted) {
    if (auto it = pairs.find(e.key); it != pairs.end()) {
      *e.field = it->second;
    } else {
      PrintLine(e.missing_line);
    }
  }
  tenent.EncType = strings::TrimSpace(tenent.EncType);
  if (tenent.EncType.empty()) {
    if (auto it = pairs.find("enc_type"); it != pairs.end()) tenent.EncType = it->second;
  }
  return DecryptTenentIdentity(tenent, PrintReport, WindowDiagnostics());
}

}  // namespace config
