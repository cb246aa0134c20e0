// The plain logger: standard error, each line prefixed with the local date
// and time as "YYYY/MM/DD hh:mm:ss ". It serves the messages written before
// or beside the logging framework (identity-file reading, service names).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/base/text.h"

namespace plainlog {

// Writes one complete line (prefix included); standard error by default.
using Sink = std::function<void(std::string_view line)>;

// Replaces the destination; returns the previous one so tests can restore it.
Sink SetSink(Sink sink);

// Writes the message as one line, adding a line feed when it lacks one.
void Output(std::string_view message);

template <class... Args>
void Println(const Args&... args) {
  Output(text::Join(args...));
}

template <class... Args>
void Printf(std::string_view pattern, const Args&... args) {
  Output(text::Sprintf(pattern, args...));
}

}  // namespace plainlog
