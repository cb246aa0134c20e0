#include "common/base/log.h"

#include "common/base/timefmt.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace logging {
namespace {

class StderrSink : public Output {
 public:
  base::Error Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stderr) != bytes.size()) {
      return base::Error::New("write to standard error failed");
    }
    std::fflush(stderr);
    return {};
  }
};

void DefaultExit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

const std::vector<Level>& AllLevels() {
  static const std::vector<Level> kAll = {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning,
                                          Level::kInfo,  Level::kDebug, Level::kTrace};
  return kAll;
}

std::shared_ptr<Output> StderrOutput() {
  static const auto kStderr = std::make_shared<StderrSink>();
  return kStderr;
}

std::string ConsoleFormatter::Format(const Entry& entry) {
  std::string stamp = timefmt::FormatUtc(entry.time, "2006-01-02T15:04:05");
  std::string level(LevelName(entry.level));
  level.resize(7, ' ');
  std::string line = stamp + "Z " + level + " " + entry.message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

Logger::Logger()
    : out_(StderrOutput()), formatter_(std::make_shared<ConsoleFormatter>()), exit_func_(DefaultExit) {}

void Logger::SetOutput(std::shared_ptr<Output> out) {
  std::lock_guard lock(mu_);
  out_ = std::move(out);
}

void Logger::SetFormatter(std::shared_ptr<Formatter> formatter) {
  std::lock_guard lock(mu_);
  formatter_ = std::move(formatter);
}

void Logger::SetLevel(Level level) {
  std::lock_guard lock(mu_);
  level_ = level;
}

Level Logger::GetLevel() const {
  std::lock_guard lock(mu_);
  return level_;
}

void Logger::AddHook(std::shared_ptr<Hook> hook) {
  std::lock_guard lock(mu_);
  hooks_.push_back(std::move(hook));
}

void Logger::ClearHooks() {
  std::lock_guard lock(mu_);
  hooks_.clear();
}

void Logger::SetExitFunc(std::function<void(int)> exit_func) {
  std::lock_guard lock(mu_);
  exit_func_ = std::move(exit_func);
}

void Logger::Log(Level level, std::string message) {
  std::vector<std::shared_ptr<Hook>> hooks;
  std::function<void(int)> exit_func;
  {
    std::lock_guard lock(mu_);
    if (static_cast<int>(level) > static_cast<int>(level_)) return;
    hooks = hooks_;
    exit_func = exit_func_;
  }
  Entry entry{level, std::chrono::system_clock::now(), std::move(message)};

  // Hooks run outside the lock: a hook may itself log (a shipping failure
  // is reported through the logger).
  for (const auto& hook : hooks) {
    for (Level l : hook->Levels()) {
      if (l != level) continue;
      if (base::Error err = hook->Fire(entry)) {
        // Standard error is the last resort: there is nowhere left to report to.
        (void)StderrOutput()->Write(text::Sprintf("Failed to fire hook: %v\n", err));
      }
      break;
    }
  }
  Write(entry);

  if (level == Level::kFatal) {
    exit_func(1);
  } else if (level == Level::kPanic) {
    throw std::runtime_error(entry.message);
  }
}

void Logger::Write(const Entry& entry) {
  std::lock_guard lock(mu_);
  const std::string line = formatter_->Format(entry);
  if (base::Error err = out_->Write(line)) {
    // Standard error is the last resort: there is nowhere left to report to.
    (void)StderrOutput()->Write(text::Sprintf("Failed to write to log, %v\n", err));
  }
}

Logger& Std() {
  static Logger logger;
  return logger;
}

}  // namespace logging
