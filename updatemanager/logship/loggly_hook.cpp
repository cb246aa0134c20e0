/*
 * Connects the logging framework to the shipping client. Fire turns each entry into a Metric
 * holding one message field and hands it to Client::Send. NewLogglyHookWith builds the client and
 * picks the levels the hook reports. Entries logged from inside LogShippingNotice are skipped, and
 * fatal or panic entries force a client flush before Fire returns. NewLogglyHook does the same
 * with the HTTP sender and default limits.
 */
#include "updatemanager/logship/loggly_hook.h"

#include "common/base/text.h"
#include "common/base/timefmt.h"

namespace logship {

LogglyHook::LogglyHook(std::shared_ptr<Client> client, std::string host, std::vector<logging::Level> levels,
                       logging::Logger& log)
    : client_(std::move(client)), host_(std::move(host)), levels_(std::move(levels)), log_(log) {}

base::Error LogglyHook::Fire(const logging::Entry& entry) {
  // The shipping's own notices go to the log file only: shipping them could
  // fail the same way again, without end.
  if (InShippingNotice()) return {};

  Metric metric;
  metric.Name = "updatemanager";
  // Only the name and this one field are filled; host, tags and the entry's level are not put into
  // the metric.
  metric.FieldList.push_back({"message", timefmt::FormatUtc(entry.time, timefmt::kLogLayout) + " " + entry.message});
  // Send fails only when serialization fails, since queueing never fails. The notice goes through
  // LogShippingNotice, so this hook skips it.
  if (base::Error err = client_->Send(metric)) {
    LogShippingNotice(log_, text::Join("E! Failed to send error to Loggly", err));
    return err;
  }
  // The entry is sent before Fire returns, or else dropped and counted at the flush deadline.
  if (entry.level == logging::Level::kFatal || entry.level == logging::Level::kPanic) {
    (void)client_->Flush();  // always none
  }
  return {};
}

base::Error LogglyHook::Flush() { return client_->Flush(); }

std::shared_ptr<LogglyHook> NewLogglyHookWith(const std::string& token, const std::string& host,
                                              const std::string& endpoint, int level,
                                              const std::vector<std::string>& tags, PayloadSender sender,
                                              ClientLimits limits, logging::Logger& log) {
  auto client = New(token, endpoint, tags, std::move(sender), log, limits);
  std::vector<logging::Level> levels;
  // Keeps every level whose number is at most level, so a larger number ships more levels.
  for (logging::Level l : logging::AllLevels()) {
    if (static_cast<int>(l) <= level) levels.push_back(l);
  }
  return std::make_shared<LogglyHook>(std::move(client), host, std::move(levels), log);
}

std::shared_ptr<LogglyHook> NewLogglyHook(const std::string& token, const std::string& host,
                                          const std::string& endpoint, int level,
                                          const std::vector<std::string>& tags, const std::string& assetToken,
                                          logging::Logger& log) {
  return NewLogglyHookWith(token, host, endpoint, level, tags, HTTPPayloadSender(endpoint, assetToken), {}, log);
}

}  // namespace logship
