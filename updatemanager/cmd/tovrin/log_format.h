// The line format of upgrade.log.
#pragma once

#include <string>
#include <vector>

#include "common/base/log.h"
#include "common/base/timefmt.h"

namespace tovrin {

// One line per entry: the entry's UTC time in TimestampFormat, a blank, the
// message, a line feed. The level is not written.
class PlainFormatter : public logging::Formatter {
 public:
  std::string TimestampFormat = timefmt::kLogLayout;
  std::vector<std::string> LevelDesc;  // names for the levels; the format does not use them

  std::string Format(const logging::Entry& entry) override;
};

}  // namespace tovrin
