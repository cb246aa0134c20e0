// libFuzzer target: the patch information answer decoder. Any body must
// decode without crashing, and what it decodes to must survive a round trip
// through its own JSON form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updatemanager/upgrade/patch_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto [details, err] = upgrade::DecodeUpdateDetails(body);
  (void)err;

  nlohmann::json again{{"action", details.Action},
                       {"version", details.Version},
                       {"downloadurl", details.Downloadurl},
                       {"mdsum", details.Md5sum}};
  const std::string text = again.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto [round, round_err] = upgrade::DecodeUpdateDetails(text);
  const bool valid_utf8 = text.find("\xEF\xBF\xBD") == std::string::npos;
  if (round_err || round.Version != details.Version ||
      (valid_utf8 && upgrade::ToText(round) != upgrade::ToText(details))) {
    std::abort();
  }
  return 0;
}
