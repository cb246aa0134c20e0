#include "common/base/timefmt.h"

#include <cstdio>
#include <string_view>

namespace timefmt {

std::string FormatUtc(std::chrono::system_clock::time_point t, const std::string& layout) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const auto two = [](long v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02ld", v);
    return std::string(buf);
  };
  const struct {
    std::string_view token;
    std::string value;
  } fields[] = {
      {"2006", [&] {
         char buf[8];
         std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(ymd.year()));
         return std::string(buf);
       }()},
      {"01", two(static_cast<unsigned>(ymd.month()))},
      {"02", two(static_cast<unsigned>(ymd.day()))},
      {"15", two(hms.hours().count())},
      {"04", two(hms.minutes().count())},
      {"05", two(hms.seconds().count())},
  };
  std::string out;
  for (size_t i = 0; i < layout.size();) {
    bool matched = false;
    for (const auto& f : fields) {
      if (std::string_view(layout).substr(i, f.token.size()) == f.token) {
        out += f.value;
        i += f.token.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += layout[i++];
  }
  return out;
}

}  // namespace timefmt
