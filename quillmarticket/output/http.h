// The window program's HTTP request record: ticket submission.
//
// This folder holds the window program's variant of the request operation
// (Connect, GetConfig) over the shared request record and transports of
// common/output (libcurl on Linux, WinHTTP on Windows). Every submission
// builds its own record and connection; nothing is kept between tickets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/output/record.h"

namespace output {

inline constexpr std::string_view kTicketUserAgent = "quillmar/";

class HTTP : public HTTPRecord {
 public:
  // The clock measures how long GetConfig takes; it must outlive the record.
  explicit HTTP(base::Clock& clock) : clock_(&clock) {}

  std::string Username;  // basic authentication, sent when either is set
  std::string Password;

  // Sends body and reads the whole answer, like the updater's request, and
  // writes the diagnostics of slow requests and broken bodies to the plain
  // logger.
  std::tuple<Header, std::string, base::Error> GetConfig(std::string_view body);

 private:
  base::Clock* clock_;
};

}  // namespace output
