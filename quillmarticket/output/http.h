// The window program's HTTP request record: ticket submission.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/base/error.h"
#include "common/output/record.h"

namespace output {

inline constexpr std::string_view kTicketUserAgent = "quillmar/";

class HTTP : public HTTPRecord {
 public:
  std::string Username;  // basic authentication, sent when either is set
  std::string Password;

  // Sends body and reads the whole answer, like the updater's request, and
  // writes the diagnostics of slow requests and broken bodies to the plain
  // logger.
  std::tuple<Header, std::string, base::Error> GetConfig(std::string_view body);
};

// Milliseconds since 1970-01-01 00:00 UTC.
std::int64_t getCurrentTimeMillis();

// Replaces the clock GetConfig measures with; returns the previous one.
// For tests.
std::function<std::int64_t()> SetMillisClock(std::function<std::int64_t()> clock);

}  // namespace output
