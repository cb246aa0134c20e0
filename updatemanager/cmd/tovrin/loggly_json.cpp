#include "updatemanager/cmd/tovrin/loggly_json.h"

#include <any>
#include <cmath>
#include <cstdint>

#include "common/registry/memory.h"

namespace tovrin {
namespace {

nlohmann::json ToJSON(const FieldValue& value) {
  return std::visit([](const auto& v) { return nlohmann::json(v); }, value);
}

bool IsNonFinite(const FieldValue& value) {
  const double* d = std::get_if<double>(&value);
  return d != nullptr && !std::isfinite(*d);
}

// The decimal text of an id kept in TovrinMemory.
std::string IdText(const std::string& key) {
  const std::any value = registry::GetMemory(key);
  if (const auto* i = std::any_cast<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  return "0";
}

// Makes the text safe to embed in HTML, as the collector's other senders do:
// <, > and & (which occur only inside strings of the JSON text) and the line
// and paragraph separators become \u escapes.
std::string EscapeForHTML(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

nlohmann::json serializer::createLoggerObject(const Metric& metric) const {
  nlohmann::json object = nlohmann::json::object();
  for (const Field& field : metric.FieldList) {
    if (field.Key == "message" && !IsNonFinite(field.Value)) object["message"] = ToJSON(field.Value);
  }
  object["name"] = metric.Name;
  return object;
}

std::pair<std::string, base::Error> serializer::Serialize(const Metric& metric) const {
  nlohmann::json payload = nlohmann::json::array();
  payload.push_back(createLoggerObject(metric));
  nlohmann::json event = nlohmann::json::object();
  event["payload"] = std::move(payload);
  nlohmann::json root = nlohmann::json::object();
  root["asset_id"] = IdText("asset_id");
  root["customer_id"] = IdText("customer_id");
  root["events"] = nlohmann::json::array();
  root["events"].push_back(std::move(event));
  try {
    // Invalid UTF-8 in a message becomes U+FFFD instead of failing the entry.
    return {EscapeForHTML(root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)), {}};
  } catch (const nlohmann::json::exception& e) {
    return {std::string(), base::Error::New(std::string("json: ") + e.what())};
  }
}

}  // namespace tovrin
