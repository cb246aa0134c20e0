/*
 * Keeps a bounded tail of appended bytes: Append trims lazily, and Take trims to exactly the
 * capacity.
 */
#include "common/platform/output_tail.h"

namespace platform {

void OutputTail::Append(std::string_view bytes) {
  // With capacity 4, a 10-byte input keeps only its last 4 bytes.
  if (bytes.size() >= capacity_) {
    buffer_.assign(bytes.substr(bytes.size() - capacity_));
    return;
  }
  buffer_.append(bytes);
  if (buffer_.size() > 2 * capacity_) buffer_.erase(0, buffer_.size() - capacity_);
}

std::string OutputTail::Take() && {
  if (buffer_.size() > capacity_) buffer_.erase(0, buffer_.size() - capacity_);
  return std::move(buffer_);
}

}  // namespace platform
