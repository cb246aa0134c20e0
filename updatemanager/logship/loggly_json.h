// The collector's JSON payload of one log entry.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/base/error.h"
#include "updatemanager/logship/loggly.h"

namespace logship {

class serializer {
 public:
  std::chrono::nanoseconds TimestampUnits{0};  // the payload carries no timestamp of its own

  // {"asset_id":"..","customer_id":"..","events":[{"payload":[{"message":..,"name":..}]}]}
  // compact, keys sorted, <, > and & escaped; the ids come from TovrinMemory.
  std::pair<std::string, base::Error> Serialize(const Metric& metric) const;
  // The inner object: the "message" field and the metric's name.
  nlohmann::json createLoggerObject(const Metric& metric) const;
};

}  // namespace logship
