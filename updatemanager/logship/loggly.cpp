#include "updatemanager/logship/loggly.h"

#include <algorithm>

#include "common/base/text.h"
#include "common/output/transport.h"
#include "updatemanager/logship/loggly_json.h"

namespace logship {
namespace {

thread_local bool t_in_notice = false;

// Marks the current thread as logging for the shipping itself.
class NoticeScope {
 public:
  NoticeScope() : previous_(t_in_notice) { t_in_notice = true; }
  ~NoticeScope() { t_in_notice = previous_; }
  NoticeScope(const NoticeScope&) = delete;
  NoticeScope& operator=(const NoticeScope&) = delete;

 private:
  bool previous_;
};

// The collector's answer is not read: its body is dropped as it arrives.
class DiscardAnswer : public output::ResponseHandler {
 public:
  base::Error OnHeader(const output::Response&) override { return {}; }
  base::Error OnBody(std::string_view) override { return {}; }
};

}  // namespace

bool InShippingNotice() { return t_in_notice; }

void LogShippingNotice(logging::Logger& log, const std::string& message) {
  NoticeScope scope;
  log.Info(message);
}

PayloadSender HTTPPayloadSender(std::string endpoint, std::string assetToken) {
  return [endpoint = std::move(endpoint), assetToken = std::move(assetToken)](const std::string& payload,
                                                                             std::chrono::nanoseconds timeout) {
    output::TransportOptions options;  // the system's TLS defaults, the proxy from the environment
    options.timeout = timeout;
    auto client = output::NewTransport(std::move(options));
    output::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {
        {"Content-Type", "application/json"},
        {"Content-Length", std::to_string(payload.size())},
        {"asset-token", assetToken},
        {"action", "humio"},
        {"subaction", "agent"},
    };
    request.body = payload;
    DiscardAnswer answer;
    // A payload that cannot be delivered is passed over: shipping never
    // disturbs logging or the run.
    (void)client->RoundTrip(request, answer);
  };
}

Client::Client(std::string token, std::string endpoint, PayloadSender sender, ClientLimits limits,
               logging::Logger& log)
    : Endpoint(std::move(endpoint)), Token(std::move(token)), sender_(std::move(sender)), limits_(limits), log_(log) {
  worker_ = std::thread([this] { start(); });
}

Client::~Client() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  worker_.join();  // at most one request in flight, bounded by RequestTimeout
}

base::Error Client::Send(const Metric& metric) {
  serializer s;
  s.TimestampUnits = std::chrono::seconds(1);
  auto [payload, err] = s.Serialize(metric);
  if (err) return err;
  Enqueue(std::move(payload), true);
  return {};
}

std::pair<std::size_t, base::Error> Client::Write(std::string_view bytes) {
  Enqueue(std::string(bytes), false);
  return {bytes.size(), {}};
}

void Client::Enqueue(std::string payload, bool always_wake) {
  bool first_overflow = false;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (Writer != nullptr) *Writer << payload << '\n';
    if (buffer_.size() >= limits_.MaxBuffered) {
      buffer_.pop_front();
      ++dropped_;
      first_overflow = !overflow_noted_;
      overflow_noted_ = true;
    }
    buffer_.push_back(std::move(payload));
    // A worker that is busy sending takes this payload next anyway: only an
    // idle one needs waking (which saves a system call per line).
    wake = (always_wake || buffer_.size() >= limits_.BufferSize) && worker_idle_;
    if (wake) wake_ = true;
  }
  if (wake) work_cv_.notify_one();
  if (first_overflow) {
    LogShippingNotice(log_, text::Sprintf("E! [loggly] log shipping buffer is full (%d entries); dropping the oldest entries",
                         static_cast<std::int64_t>(limits_.MaxBuffered)));
  }
}

base::Error Client::Flush() {
  std::uint64_t left = 0;
  {
    std::unique_lock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + limits_.FlushDeadline;
    // A flush already under way keeps the earlier deadline.
    if (!deadline_ || deadline < *deadline_) deadline_ = deadline;
    wake_ = true;
    work_cv_.notify_one();
    idle_cv_.wait_until(lock, *deadline_, [this] { return buffer_.empty() && !sending_; });
    left = buffer_.size();
    dropped_ += left;
    buffer_.clear();
    deadline_.reset();
  }
  if (left > 0) {
    LogShippingNotice(log_, text::Sprintf("E! [loggly] %d log entries were not shipped before the flush deadline",
                         static_cast<std::int64_t>(left)));
  }
  return {};
}

void Client::Tag(const std::vector<std::string>& tags) {
  std::lock_guard lock(mu_);
  tags_.insert(tags_.end(), tags.begin(), tags.end());
}

std::uint64_t Client::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

std::size_t Client::Buffered() const {
  std::lock_guard lock(mu_);
  return buffer_.size();
}

void Client::start() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Woken by each Send, by Flush, and every FlushInterval in any case.
    worker_idle_ = true;
    work_cv_.wait_for(lock, limits_.FlushInterval, [this] { return stopping_ || wake_; });
    worker_idle_ = false;
    wake_ = false;
    // One payload at a time, in log order: the buffer stays the only place
    // entries wait, so its bound is the bound on memory.
    while (!stopping_ && !buffer_.empty()) {
      auto timeout = limits_.RequestTimeout;
      if (deadline_) {
        const auto left = *deadline_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) break;  // Flush drops the rest
        timeout = std::min<std::chrono::nanoseconds>(timeout, left);
      }
      std::string payload = std::move(buffer_.front());
      buffer_.pop_front();
      sending_ = true;
      lock.unlock();
      sender_(payload, timeout);
      lock.lock();
      sending_ = false;
    }
    idle_cv_.notify_all();
  }
}

std::shared_ptr<Client> New(const std::string& token, const std::string& endpoint,
                            const std::vector<std::string>& tags, PayloadSender sender, logging::Logger& log,
                            ClientLimits limits) {
  auto client = std::make_shared<Client>(token, endpoint, std::move(sender), limits, log);
  client->Tag(tags);
  return client;
}

}  // namespace logship
