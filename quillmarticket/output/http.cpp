/*
 * Sends a ticket request with the program's user agent and basic-auth credentials, then reads the
 * whole answer through the shared record's Send and Result. A send failure returns at once with
 * empty header and body; a read failure is logged here, and a request taking over 400 ms (401
 * logs, 400 does not) logs a timing line with the status and the body as bytes.
 */
#include "quillmarticket/output/http.h"

#include <chrono>
#include <vector>

#include "common/base/plainlog.h"
#include "common/base/text.h"

namespace output {

namespace {

// The answer as the timing line shows it.
std::string DumpAnswer(int status, const std::string& status_text, const Header& headers) {
  return text::Sprintf("&{Status:%s StatusCode:%d Header:%v}", status_text, status, headers);
}

}  // namespace

std::tuple<Header, std::string, base::Error> HTTP::GetConfig(std::string_view body) {
  Variant variant{kTicketUserAgent, true, Username, Password};
  const auto start = clock_->Now();
  Answer answer = Send(variant, body);
  if (answer.send_error) return {Header{}, std::string(), answer.send_error};
  if (answer.read_error) {
    plainlog::Println("E! error while reading response body", ExchangeError(Method, URL, answer.read_error));
  }
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - start).count();
  if (elapsed > 400) {
    std::vector<unsigned char> bytes(answer.body.begin(), answer.body.end());
    plainlog::Println("I! [GetConfig] CT ", elapsed, " MS", answer.status,
                      DumpAnswer(answer.status, answer.status_text, answer.headers), bytes);
  }
  return Result(std::move(answer));
}

}  // namespace output
