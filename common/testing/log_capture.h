// Capturing what the logging framework writes, for tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/base/log.h"

namespace testing_support {

// A log output that keeps everything written to it.
class LogCapture : public logging::Output {
 public:
  base::Error Write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

// Each entry as its message followed by "|", so that line breaks inside
// messages stay visible.
class MessageOnlyFormatter : public logging::Formatter {
 public:
  std::string Format(const logging::Entry& e) override { return e.message + "|"; }
};

// Points the process-wide logger at a capture for the scope's life (debug
// level, message-only lines when asked), then restores the defaults.
class ScopedLogCapture {
 public:
  enum class Lines { kConsole, kMessageOnly };

  explicit ScopedLogCapture(Lines lines = Lines::kMessageOnly) {
    logging::Std().SetOutput(capture_);
    logging::Std().SetLevel(logging::Level::kDebug);
    if (lines == Lines::kMessageOnly) logging::Std().SetFormatter(std::make_shared<MessageOnlyFormatter>());
  }
  ~ScopedLogCapture() {
    logging::Std().SetOutput(logging::StderrOutput());
    logging::Std().SetLevel(logging::Level::kInfo);
    logging::Std().SetFormatter(std::make_shared<logging::ConsoleFormatter>());
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::string& text() { return capture_->text; }
  void clear() { capture_->text.clear(); }

 private:
  std::shared_ptr<LogCapture> capture_ = std::make_shared<LogCapture>();
};

}  // namespace testing_support
