#include "common/base/plainlog.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace plainlog {
namespace {

std::mutex& Mutex() {
  static std::mutex mu;
  return mu;
}

Sink& CurrentSink() {
  static Sink sink = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  return sink;
}

std::string LocalPrefix() {
  const std::time_t now = std::time(nullptr);
  // std::localtime shares one buffer; the caller holds Mutex().
  const std::tm* tm = std::localtime(&now);
  char buf[32] = "";
  if (tm != nullptr) std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", tm);
  return buf;
}

}  // namespace

Sink SetSink(Sink sink) {
  std::lock_guard lock(Mutex());
  Sink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

void Output(std::string_view message) {
  std::lock_guard lock(Mutex());
  std::string line = LocalPrefix();
  line += message;
  if (line.back() != '\n') line += '\n';
  CurrentSink()(line);
}

}  // namespace plainlog
