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
// ends in ".service" keeps that suffix; the part before it is escaped all the
// same, so no name can turn into an option or a path.
std::string SystemdUnitName(std::string_view serviceName);

// The systemctl program, by absolute path so that no search path picks it:
// the one in /usr/bin or /bin, or the absolute path in the environment
// variable TOVRIN_SYSTEMCTL (how tests put a stand-in in its place; whoever
// sets a root service's environment already controls what it runs).
std::string SystemctlProgram();

// The Windows state number for a unit's ActiveState; nullopt for a state this
// mapping does not know. systemd has no paused states, so only
// stopped, start pending, stop pending and running arise.
std::optional<std::uint32_t> StateFromSystemd(std::string_view activeState);

}  // namespace winservice
