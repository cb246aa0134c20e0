// The logging framework: levels, a replaceable output, a pluggable line
// formatter, hooks called for every entry, and fatal entries that end the
// process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/base/text.h"

namespace logging {

// Most severe first; an entry is written when its level number is at most
// the logger's level.
enum class Level { kPanic = 0, kFatal = 1, kError = 2, kWarning = 3, kInfo = 4, kDebug = 5, kTrace = 6 };

// Lower-case name of a level: "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelName(Level level);
// Every level, most severe first.
const std::vector<Level>& AllLevels();

struct Entry {
  Level level = Level::kInfo;
  std::chrono::system_clock::time_point time;
  std::string message;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Entry& entry) = 0;
};

// Called for each entry of one of its levels, before the entry is written.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual base::Error Fire(const Entry& entry) = 0;
};

// Where formatted lines go. Write failures are reported on standard error
// by the logger and never stop the caller.
class Output {
 public:
  virtual ~Output() = default;
  virtual base::Error Write(std::string_view bytes) = 0;
};

// Standard error, unbuffered.
std::shared_ptr<Output> StderrOutput();

// Readable layout used until a program installs its own:
// "2024-03-05T08:37:09Z info    message".
class ConsoleFormatter : public Formatter {
 public:
  std::string Format(const Entry& entry) override;
};

class Logger {
 public:
  Logger();

  void SetOutput(std::shared_ptr<Output> out);
  void SetFormatter(std::shared_ptr<Formatter> formatter);
  void SetLevel(Level level);
  Level GetLevel() const;
  void AddHook(std::shared_ptr<Hook> hook);
  void ClearHooks();
  // What a fatal entry calls after it has been written; ends the process with
  // the given code by default. Tests replace it.
  void SetExitFunc(std::function<void(int)> exit_func);

  void Log(Level level, std::string message);

  template <class... Args>
  void Info(const Args&... args) { Log(Level::kInfo, text::Join(args...)); }
  template <class... Args>
  void Infof(std::string_view pattern, const Args&... args) { Log(Level::kInfo, text::Sprintf(pattern, args...)); }
  template <class... Args>
  void Debug(const Args&... args) { Log(Level::kDebug, text::Join(args...)); }
  template <class... Args>
  void Error(const Args&... args) { Log(Level::kError, text::Join(args...)); }
  template <class... Args>
  void Fatal(const Args&... args) { Log(Level::kFatal, text::Join(args...)); }

 private:
  void Write(const Entry& entry);

  mutable std::mutex mu_;  // guards the fields below and serializes writes
  std::shared_ptr<Output> out_;
  std::shared_ptr<Formatter> formatter_;
  Level level_ = Level::kInfo;
  std::vector<std::shared_ptr<Hook>> hooks_;
  std::function<void(int)> exit_func_;
};

// The process-wide logger.
Logger& Std();

}  // namespace logging
