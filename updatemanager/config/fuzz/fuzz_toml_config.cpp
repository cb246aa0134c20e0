// libFuzzer target for the updater's configuration loading: environment
// expansion, TOML parsing and decoding into the records, durations read from
// each value's text. Any input must load or fail cleanly; a loaded
// configuration always has its endpoints and a log shipping address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/base/log.h"
#include "updatemanager/config/config.h"

namespace {

// Failure lines of the loading are expected; they need not reach stderr.
class Discard : public logging::Output {
 public:
  base::Error Write(std::string_view) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    logging::Std().SetOutput(std::make_shared<Discard>());
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [err, conf] = config::GetPatchConfiguration("fuzz.conf", text);
  if (err) {
    if (conf != nullptr) std::abort();  // a failed load hands out no configuration
    return 0;
  }
  if (conf == nullptr || conf->PatchInfo == nullptr || conf->PatchStatus == nullptr || conf->TenentInfo == nullptr ||
      conf->LogPusherUrl.empty()) {
    std::abort();
  }
  // The duration decoder also takes any text as it stands.
  config::Duration d;
  (void)d.UnmarshalTOML(text);  // never fails; any text decodes to some duration
  return 0;
}
