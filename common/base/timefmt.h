// Time as text.
#pragma once

#include <chrono>
#include <string>

namespace timefmt {

// "2006-01-02 15:04:05": the layout of log timestamps.
inline constexpr const char* kLogLayout = "2006-01-02 15:04:05";

// Renders t in UTC with a reference-time layout: 2006 year, 01 month,
// 02 day, 15 hour (24h), 04 minute, 05 second; other text is copied.
std::string FormatUtc(std::chrono::system_clock::time_point t, const std::string& layout);

}  // namespace timefmt
