// The last bytes of a stream whose length has no bound: what a child
// program writes is kept for the log, and a program that writes without end
// must not fill the caller's memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class OutputTail {
 public:
  explicit OutputTail(std::size_t capacity) : capacity_(capacity) {}

  void Append(std::string_view bytes);
  // The last `capacity` bytes appended (all of them when fewer).
  std::string Take() &&;

 private:
  std::size_t capacity_;
  // Grows to twice the capacity before the front is cut, so each byte is
  // moved at most once on average.
  std::string buffer_;
};

}  // namespace platform
