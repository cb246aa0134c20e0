// The notification message the agent leaves for the window program: a file
// in the Quillmar folder of the machine's common application-data folder,
// read once and removed.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"
#include "quillmarticket/console.h"

namespace quillmarticket {

// Joins the non-empty parts with forward slashes and cleans the result the
// way a slash-separated path join does: repeated and trailing slashes go,
// "." and ".." parts are resolved. Backslashes are ordinary characters, so
// a Windows folder keeps its own separators inside its part.
std::string SlashJoin(std::initializer_list<std::string_view> parts);

// The common application-data folder of the machine, or empty when it
// cannot be found (the lookup logs why).
std::string CommonAppDataFolder(const Println& out);

// The message file's path for a trayHtml value.
std::string MessagePath(std::string_view common_folder, std::string_view tray_html);

// Reads the whole message file and then removes it, whatever the read gave.
// tray_html must be a plain file name: a name that is empty or would reach
// outside the Quillmar folder fails the read and nothing is removed.
std::pair<std::string, base::Error> ConsumeMessageFile(std::string_view common_folder, std::string_view tray_html);

}  // namespace quillmarticket
