#include "common/output/record.h"

#include "common/base/strings.h"
#include "common/base/text.h"

namespace output {

void HTTPRecord::SetHTTPHeader(std::shared_ptr<HeaderTable> headers) {
  if (!Headers) {
    Headers = std::move(headers);
    return;
  }
  if (!headers || headers == Headers) return;
  for (const auto& [key, value] : *headers) Headers->emplace(key, value);
}

base::Error HTTPRecord::Connect() {
  if (Method.empty()) Method = "POST";
  Method = strings::ToUpperAscii(Method);
  if (Method != "POST" && Method != "PUT") {
    return base::Error::New(text::Sprintf("invalid method [%s] %s", strings::RedactedURL(URL), Method));
  }
  if (Timeout.Duration == 0) Timeout.Duration = std::chrono::nanoseconds(std::chrono::seconds(5)).count();
  client_.reset();
  auto [client, err] = createClient();
  if (err) return err;
  client_ = std::move(client);
  return {};
}

std::pair<std::shared_ptr<Transport>, base::Error> HTTPRecord::createClient() {
  auto [settings, err] = TLSConfig();
  if (err) return {nullptr, err};
  TransportOptions options;
  options.tls = std::move(settings);
  options.timeout = Timeout.Span();
  options.max_redirects = 10;
  return {NewTransport(std::move(options)), {}};
}

base::Error HTTPRecord::StatusError(int status) const {
  return base::Error::New(text::Sprintf("when writing to [%s] received status code: %d", strings::RedactedURL(URL), status));
}

std::tuple<Header, std::string, base::Error> HTTPRecord::Result(Answer answer) const {
  if (answer.status < 200 || answer.status > 299) {
    return {std::move(answer.headers), std::move(answer.body), StatusError(answer.status)};
  }
  if (answer.read_error) {
    return {std::move(answer.headers), std::move(answer.body),
            base::Error::Wrap("error while reading response body: ", answer.read_error)};
  }
  return {std::move(answer.headers), std::move(answer.body), base::Error()};
}

std::vector<std::pair<std::string, std::string>> RequestHeaders(
    std::vector<std::pair<std::string, std::string>> lines, const HeaderTable* configured) {
  if (configured == nullptr) return lines;
  for (const auto& [key, value] : *configured) {
    const std::string name = strings::ToLowerAscii(key) == "host" ? "Host" : CanonicalHeaderKey(key);
    bool replaced = false;
    for (auto& line : lines) {
      if (line.first == name) {
        line.second = value;
        replaced = true;
      }
    }
    if (!replaced) lines.emplace_back(name, value);
  }
  return lines;
}


namespace {

// Keeps the whole answer in memory (request answers are small JSON texts).
class Collector : public ResponseHandler {
 public:
  base::Error OnHeader(const Response& response) override {
    response_ = response;
    return {};
  }
  base::Error OnBody(std::string_view chunk) override {
    body_.append(chunk);
    return {};
  }
  Response response_;
  std::string body_;
};

}  // namespace

HTTPRecord::Answer HTTPRecord::Send(const Variant& variant, std::string_view body) {
  Answer answer;
  const auto url = ParseURL(URL);
  if (!url) {
    answer.send_error = base::Error::New(text::Sprintf("parse %q: invalid URL", strings::RedactedURL(URL)));
    return answer;
  }
  if (url->scheme != "http" && url->scheme != "https") {
    answer.send_error = ExchangeError(
        Method, URL, base::Error::New(text::Sprintf("unsupported protocol scheme %q", url->scheme)));
    return answer;
  }
  if (!client_) {
    answer.send_error =
        base::Error::New(text::Sprintf("no HTTP client for [%s]: Connect was not called or failed", strings::RedactedURL(URL)));
    return answer;
  }

  std::vector<std::pair<std::string, std::string>> defaults;
  if (variant.basic_auth && (!variant.username.empty() || !variant.password.empty())) {
    defaults.emplace_back("Authorization",
                          "Basic " + Base64Encode(std::string(variant.username) + ":" + std::string(variant.password)));
  }
  defaults.emplace_back("User-Agent", std::string(variant.user_agent));
  defaults.emplace_back("Content-Type", "text/plain; charset=utf-8");

  Request request;
  request.method = Method;
  request.url = URL;
  request.headers = RequestHeaders(std::move(defaults), Headers.get());
  request.body = body;

  Collector collector;
  Outcome outcome = client_->RoundTrip(request, collector);
  if (!outcome.got_header) {
    answer.send_error = outcome.error;
    return answer;
  }
  answer.status = collector.response_.status;
  answer.status_text = collector.response_.status_text;
  answer.headers = std::move(collector.response_.headers);
  answer.body = std::move(collector.body_);
  answer.read_error = outcome.error;
  return answer;
}

}  // namespace output
