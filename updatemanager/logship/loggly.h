// Log shipping. This folder holds everything that sends the updater's log
// entries to the log collector: the client and its worker (here), the JSON
// payload (loggly_json.h) and the logging hook (loggly_hook.h).
//
// The log shipping client: buffers serialized log entries and sends each one
// as its own POST request to the log collector.
//
// One background worker does all the sending, one request at a time, each
// with a time limit; the buffer is bounded (the oldest entries give way and
// are counted), and the final flush has a deadline. So a collector that is
// down, slow or stalled costs the updater neither memory nor threads, and
// never holds the end of a run for longer than the flush deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/base/error.h"
#include "common/base/log.h"

namespace logship {

using FieldValue = std::variant<std::string, std::int64_t, double, bool>;

struct Field {
  std::string Key;
  FieldValue Value;
};

struct Tag {
  std::string Key;
  std::string Value;
};

// One entry handed from the hook to the client.
struct Metric {
  std::string Name;
  std::map<std::string, std::string> Tags;
  std::vector<Tag> TagList;  // not serialized
  std::map<std::string, FieldValue> Fields;
  std::vector<Field> FieldList;
  std::chrono::system_clock::time_point Time;
  int Type = 0;
};

// Sends one payload; returns when the answer arrived, the request failed or
// timeout passed. The answer is not examined.
using PayloadSender = std::function<void(const std::string& payload, std::chrono::nanoseconds timeout)>;

// POSTs payloads to endpoint with the collector's headers; the asset token
// travels in the "asset-token" header.
PayloadSender HTTPPayloadSender(std::string endpoint, std::string assetToken);

struct ClientLimits {
  std::size_t BufferSize = 1000;  // Write wakes the worker at this many buffered payloads
  std::chrono::nanoseconds FlushInterval = std::chrono::seconds(5);
  std::size_t MaxBuffered = 10000;  // beyond this the oldest payloads are dropped
  std::chrono::nanoseconds RequestTimeout = std::chrono::seconds(10);
  // Whole of one Flush; short of 10 s so that the flush, the end of the
  // request in flight and the worker's exit together stay within 10 s.
  std::chrono::nanoseconds FlushDeadline = std::chrono::milliseconds(9500);
};

// Logs a line about the shipping itself. The hook ships nothing that is
// logged from inside this call, so such lines reach the log file but never
// re-enter the shipping (which could fail the same way again, without end).
void LogShippingNotice(logging::Logger& log, const std::string& message);
// True while the current thread is inside LogShippingNotice.
bool InShippingNotice();

class Client {
 public:
  // Use New: the worker needs the client at a fixed address.
  Client(std::string token, std::string endpoint, PayloadSender sender, ClientLimits limits, logging::Logger& log);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::ostream* Writer = nullptr;  // when set (before use), every payload is also written here
  int Level = 1;                   // not consulted
  const std::string Endpoint;
  const std::string Token;  // not sent
  Metric Defaults;          // not used

  // Serializes the metric and queues it for the worker.
  base::Error Send(const Metric& metric);
  // Queues bytes as one payload; wakes the worker once BufferSize are waiting.
  std::pair<std::size_t, base::Error> Write(std::string_view bytes);
  // Waits until everything queued so far is sent, at most FlushDeadline;
  // what is still queued then is dropped and counted. Always returns none.
  base::Error Flush();
  void Tag(const std::vector<std::string>& tags);
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

  // Payloads given up on: pushed out of a full buffer or left at a deadline.
  std::uint64_t Dropped() const;
  std::size_t Buffered() const;

 private:
  void start();  // the worker
  // Send wakes the worker for every payload, Write once BufferSize are waiting.
  void Enqueue(std::string payload, bool always_wake);

  const PayloadSender sender_;
  const ClientLimits limits_;
  logging::Logger& log_;

  mutable std::mutex mu_;
  std::condition_variable work_cv_;  // the worker waits here
  std::condition_variable idle_cv_;  // Flush waits here
  std::deque<std::string> buffer_;
  std::vector<std::string> tags_;
  bool sending_ = false;
  bool wake_ = false;
  bool worker_idle_ = false;  // waiting for work_cv_
  bool stopping_ = false;
  bool overflow_noted_ = false;
  std::uint64_t dropped_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // of the Flush in progress
  std::thread worker_;
};

// New(token, endpoint, tags): a client with the usual limits, its worker running.
std::shared_ptr<Client> New(const std::string& token, const std::string& endpoint,
                            const std::vector<std::string>& tags, PayloadSender sender, logging::Logger& log,
                            ClientLimits limits = {});

}  // namespace logship
