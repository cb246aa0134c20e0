/*
 * Each line's timestamp follows the formatter's TimestampFormat field, which is read anew for
 * every entry.
 */
#include "updatemanager/cmd/tovrin/log_format.h"

#include "common/base/timefmt.h"

namespace tovrin {

std::string PlainFormatter::Format(const logging::Entry& entry) {
  return timefmt::FormatUtc(entry.time, TimestampFormat) + " " + entry.message + "\n";
}

}  // namespace tovrin
