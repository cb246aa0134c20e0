/*
 * Maps a service of the Windows model onto systemd. SystemdUnitName escapes a service name into a
 * unit file name. SystemctlProgram picks the systemctl binary by absolute path. StateFromSystemd
 * turns an ActiveState into a Windows state number.
 */
#include "updatemanager/winservice/systemd_unit.h"

#include <unistd.h>

#include <cstdlib>

#include "updatemanager/winservice/service_control.h"

namespace winservice {
namespace {

// Only letters, digits, '_', ':' and a dot that is not first pass through unchanged; anything
// else, '-' included, is hex-escaped by the caller.
bool KeptAsIs(char c, bool first) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  if (c == '_' || c == ':') return true;
  return c == '.' && !first;  // a leading dot would make a hidden file name
}

}  // namespace

std::string SystemdUnitName(std::string_view serviceName) {
  constexpr std::string_view kSuffix = ".service";
  // The size check keeps a bare ".service" whole, so it is escaped rather than emptied: ".service"
  // -> "\x2eservice.service".
  if (serviceName.size() > kSuffix.size() && serviceName.ends_with(kSuffix)) {
    serviceName.remove_suffix(kSuffix.size());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < serviceName.size(); ++i) {
    const char c = serviceName[i];
    // A slash becomes '-', so "../../etc/x" turns into "\x2e.-..-etc-x" and can never name a path.
    if (c == '/') {
      out += '-';
    } else if (KeptAsIs(c, i == 0)) {
      out += c;
    } else {
      // The cast to unsigned keeps bytes of 0x80 and above positive, so 0xc3 becomes "\xc3".
      const auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out + std::string(kSuffix);
}

std::string SystemctlProgram() {
  // Only a value starting with '/' is taken; an unset, empty or relative value falls through to
  // the defaults.
  if (const char* chosen = std::getenv("TOVRIN_SYSTEMCTL"); chosen != nullptr && chosen[0] == '/') return chosen;
  return access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl";
}

std::optional<std::uint32_t> StateFromSystemd(std::string_view activeState) {
  if (activeState == "active" || activeState == "reloading" || activeState == "refreshing") return kStateRunning;
  if (activeState == "inactive" || activeState == "failed") return kStateStopped;
  if (activeState == "deactivating") return kStateStopPending;
  // Includes the wait before an automatic restart (SubState "auto-restart"),
  // which a stop request ends at once, as it ends a start.
  if (activeState == "activating") return kStateStartPending;
  return std::nullopt;
}

}  // namespace winservice
