// The updater's HTTP request record: patch requests and package downloads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

#include "common/base/error.h"
#include "common/output/record.h"

namespace output {

inline constexpr std::string_view kUpdaterUserAgent = "quillmarupdater";

class HTTP : public HTTPRecord {
 public:
  // DownloadFile fails when no byte arrives for this long; a download that
  // keeps receiving has no time limit.
  std::chrono::nanoseconds DownloadStallLimit{std::chrono::minutes(5)};

  // Sends body with the record's method and headers and reads the whole
  // answer. A non-2xx answer is returned with the status error; a body that
  // breaks off is returned as far as it arrived, with the read error.
  std::tuple<Header, std::string, base::Error> GetResponse(std::string_view body);

  // Downloads URL into filepath (created or truncated), streaming the body to
  // disk. Uses a plain client: the system's TLS defaults, the proxy from the
  // environment, redirects, no overall time limit. Only 200 is accepted.
  base::Error DownloadFile(const std::string& filepath);
};

}  // namespace output
