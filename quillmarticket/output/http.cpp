#include "quillmarticket/output/http.h"

#include <chrono>
#include <vector>

#include "common/base/plainlog.h"
#include "common/base/text.h"

namespace output {

namespace {

std::function<std::int64_t()>& Clock() {
  static std::function<std::int64_t()> clock = getCurrentTimeMillis;
  return clock;
}

// The answer as the timing line shows it.
std::string DumpAnswer(int status, const std::string& status_text, const Header& headers) {
  return text::Sprintf("&{Status:%s StatusCode:%d Header:%v}", status_text, status, headers);
}

}  // namespace

std::int64_t getCurrentTimeMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::function<std::int64_t()> SetMillisClock(std::function<std::int64_t()> clock) {
  auto previous = std::move(Clock());
  Clock() = clock ? std::move(clock) : getCurrentTimeMillis;
  return previous;
}

std::tuple<Header, std::string, base::Error> HTTP::GetConfig(std::string_view body) {
  Variant variant{kTicketUserAgent, true, Username, Password};
  const std::int64_t start = Clock()();
  Answer answer = Send(variant, body);
  if (answer.send_error) return {Header{}, std::string(), answer.send_error};
  if (answer.read_error) {
    plainlog::Println("E! error while reading response body", answer.read_error);
  }
  const std::int64_t elapsed = Clock()() - start;
  if (elapsed > 400) {
    std::vector<unsigned char> bytes(answer.body.begin(), answer.body.end());
    plainlog::Println("I! [GetConfig] CT ", elapsed, " MS", answer.status,
                      DumpAnswer(answer.status, answer.status_text, answer.headers), bytes);
  }
  return Result(std::move(answer));
}

}  // namespace output
