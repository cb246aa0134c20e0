// Entry names that cannot be extracted safely on Windows even though they
// look contained once joined: rooted, UNC and device-namespace paths, drive
// letters and alternate data streams (any ':'), reserved device names (CON,
// NUL, COM1, ... with or without an extension), parts ending in a dot or a
// blank (Windows strips those, so "..." or ".. " could stand for another
// name), characters Windows forbids in names, and text that is not UTF-8.
#pragma once

#include <string_view>

namespace unzip {

bool IsUnsafeWindowsName(std::string_view name);

// Whether this platform applies IsUnsafeWindowsName to entry names.
bool UsesWindowsNameRules();

}  // namespace unzip
