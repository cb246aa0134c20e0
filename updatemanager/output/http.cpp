#include "updatemanager/output/http.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/base/strings.h"
#include "common/base/text.h"

namespace output {

std::tuple<Header, std::string, base::Error> HTTP::GetResponse(std::string_view body) {
  Answer answer = Send(Variant{kUpdaterUserAgent}, body);
  if (answer.send_error) return {Header{}, std::string(), answer.send_error};
  return Result(std::move(answer));
}

namespace {

// Writes the body of a 200 answer to the file, opened once the status is known.
class FileSink : public ResponseHandler {
 public:
  explicit FileSink(const std::string& path) : path_(path) {}

  base::Error OnHeader(const Response& response) override {
    if (response.status != 200) {
      return base::Error::New(text::Sprintf("bad status: while downloading file %s", response.status_text));
    }
    // Created with mode 0666 (less the umask) or truncated, for reading and writing.
    errno = 0;
    file_.open(paths::FromUtf8(path_), std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file_.is_open()) return Failure("open");
    return {};
  }

  base::Error OnBody(std::string_view chunk) override {
    errno = 0;
    file_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!file_) return Failure("write");
    return {};
  }

  base::Error Close() {
    if (!file_.is_open()) return {};
    errno = 0;
    file_.close();
    if (file_.fail()) return Failure("close");
    return {};
  }

 private:
  base::Error Failure(const char* op) const {
    const int saved = errno;
    const std::string reason = saved != 0 ? std::generic_category().message(saved) : "input/output error";
    return base::Error::New(std::string(op) + " " + path_ + ": " + reason);
  }

  std::string path_;
  std::fstream file_;
};

}  // namespace

base::Error HTTP::DownloadFile(const std::string& filepath) {
  TransportOptions options;
  options.stall = DownloadStallLimit;
  options.max_redirects = 10;
  auto client = NewTransport(std::move(options));

  Request request;
  request.method = "GET";
  request.url = URL;
  request.headers = {{"User-Agent", std::string(kUpdaterUserAgent)}};

  base::Error err;
  if (const auto url = ParseURL(URL); !url) {
    err = base::Error::New(text::Sprintf("parse %q: invalid URL", strings::RedactedURL(URL)));
  } else if (url->scheme != "http" && url->scheme != "https") {
    err = ExchangeError("GET", URL, base::Error::New(text::Sprintf("unsupported protocol scheme %q", url->scheme)));
  }
  if (err) {
    logging::Std().Info("E! [http] DownloadFile get url", err);
    return err;
  }

  FileSink sink(filepath);
  Outcome outcome = client->RoundTrip(request, sink);
  const base::Error close_err = sink.Close();
  if (outcome.error) {
    if (outcome.from_handler) return outcome.error;
    err = outcome.error;
    if (!outcome.got_header) logging::Std().Info("E! [http] DownloadFile get url", err);
    return err;
  }
  return close_err;
}

}  // namespace output
