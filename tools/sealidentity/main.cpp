// sealidentity: writes assetinfo.conf for the machine it runs on.
//
//   sealidentity -tenant-id 42 -asset-id 7 -asset-token-file - -enc-type 1 -out conf/assetinfo.conf
//   sealidentity -show-machine      prints the machine's UUID key and adapter address
//
// The asset token is a secret: it is read from a file or from standard input
// ("-"), never taken from the command line, which other users of the machine
// can read. The output file is replaced in one step and only its owner and
// the administrators may open it.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "common/base/flags.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "common/platform/args.h"
#include "common/platform/fs.h"
#include "tools/sealidentity/seal.h"

namespace {

void ToStderr(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
}

const security::Diagnostics kDiagnostics{ToStderr, ToStderr, nullptr};

// The token from the file named (standard input for "-"), without the line
// break that ends it. False when the file cannot be read.
bool ReadToken(const std::string& from, std::string* token) {
  if (from == "-") {
    token->assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(paths::FromUtf8(from), std::ios::binary);
    if (!in) return false;
    token->assign(std::istreambuf_iterator<char>(in), {});
  }
  while (!token->empty() && (token->back() == '\n' || token->back() == '\r')) token->pop_back();
  return true;
}

int ShowMachine() {
  auto [address, err] = security::GetMacAddr();
  if (err) ToStderr("adapters: " + err.Text());
  std::printf("uuid_key=%s\nmac_address=%s\n", security::GetWindowsUUID(kDiagnostics).c_str(), address.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  seal::Identity id;
  std::string out;
  bool show_machine = false;
  flags::FlagSet set;
  set.String("tenant-id", &id.tenant_id, "", "tenant id (decimal)");
  set.String("asset-id", &id.asset_id, "", "asset id (decimal)");
  std::string token_file;
  set.String("asset-token-file", &token_file, "", "file holding the asset token, \"-\" for standard input (optional)");
  set.String("enc-type", &id.enc_type, "1", "\"1\": machine UUID key; anything else: adapter address key");
  set.String("service-name", &id.service_name, "", "agent service name (optional)");
  set.String("service-displayname", &id.service_displayname, "", "agent service display name (optional)");
  set.String("updater-service-name", &id.updater_service_name, "", "updater service name (optional)");
  set.String("updater-service-displayname", &id.updater_service_displayname, "",
             "updater service display name (optional)");
  set.String("out", &out, "", "file to write (standard output when empty)");
  set.Bool("show-machine", &show_machine, false, "print the machine key sources and exit");
  set.SetUsage([] {
    std::fputs("usage: sealidentity -tenant-id N -asset-id N [-asset-token-file FILE|-] [-enc-type 1] [-out FILE]\n"
               "       sealidentity -show-machine\n",
               stderr);
  });
  if (set.Parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()))) return 2;
  if (show_machine) return ShowMachine();
  if (!token_file.empty() && !ReadToken(token_file, &id.asset_token)) {
    ToStderr("sealidentity: cannot read " + token_file);
    return 1;
  }

  auto [sealed, err] = seal::SealIdentity(id, kDiagnostics);
  if (err) {
    ToStderr("sealidentity: " + err.Text());
    return 1;
  }
  if (out.empty()) {
    std::fwrite(sealed.data(), 1, sealed.size(), stdout);
    return 0;
  }
  if (base::Error write_err = platform::WriteAtomically(out, sealed, platform::FileReaders::kOwnerAndAdministrators)) {
    ToStderr("sealidentity: " + write_err.Text());
    return 1;
  }
  return 0;
}
