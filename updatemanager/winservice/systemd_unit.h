// How a service of the Windows model maps onto systemd: unit names and the
// seven service states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace winservice {

// The unit of a service name: the name escaped as systemd escapes unit name
// parts ("QuillMar Agent" -> "QuillMar\x20Agent.service"). A name that already
// ends in ".service" is taken as the unit name itself.
std::string SystemdUnitName(std::string_view serviceName);

// The Windows state number for a unit's ActiveState; nullopt for a state this
// mapping does not know. systemd has no paused states, so only
// stopped, start pending, stop pending and running arise.
std::optional<std::uint32_t> StateFromSystemd(std::string_view activeState);

}  // namespace winservice
