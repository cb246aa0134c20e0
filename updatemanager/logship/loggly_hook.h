// The logging-framework hook that ships log entries to the log collector.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/base/log.h"
#include "updatemanager/logship/loggly.h"

namespace logship {

class LogglyHook : public logging::Hook {
 public:
  LogglyHook(std::shared_ptr<Client> client, std::string host, std::vector<logging::Level> levels,
             logging::Logger& log);

  std::vector<logging::Level> Levels() const override { return levels_; }
  // Hands the entry ("<UTC time> <message>") to the client; fatal and panic
  // entries are flushed before Fire returns.
  base::Error Fire(const logging::Entry& entry) override;
  // Sends what is buffered, within the client's flush deadline.
  base::Error Flush();

  Client& client() { return *client_; }

 private:
  std::shared_ptr<Client> client_;
  std::string host_;  // not used
  std::vector<logging::Level> levels_;
  logging::Logger& log_;
};

// Ships entries of level at most `level` (4: information and more severe) to
// endpoint through a new client. token and host are kept, not sent; the asset
// token goes into each request's "asset-token" header.
std::shared_ptr<LogglyHook> NewLogglyHook(const std::string& token, const std::string& host,
                                          const std::string& endpoint, int level,
                                          const std::vector<std::string>& tags, const std::string& assetToken,
                                          logging::Logger& log);

// The same with a sender and limits of the caller's choosing.
std::shared_ptr<LogglyHook> NewLogglyHookWith(const std::string& token, const std::string& host,
                                              const std::string& endpoint, int level,
                                              const std::vector<std::string>& tags, PayloadSender sender,
                                              ClientLimits limits, logging::Logger& log);

}  // namespace logship
