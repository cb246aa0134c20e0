#include "updatemanager/logship/loggly_json.h"

#include <any>
#include <cmath>
#include <cstdint>

#include "common/base/text.h"
#include "common/registry/memory.h"

namespace logship {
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

// A JSON string literal that is also safe to embed in HTML, as the
// collector's other senders write it: <, > and & and the line and paragraph
// separators as \u escapes, invalid UTF-8 as U+FFFD.
void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = text::Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  out += '"';
}

// The value of the "message" key: text quoted by hand (the common case, and
// the one logging waits for), anything else through the JSON library.
void AppendValue(std::string& out, const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    AppendQuoted(out, *text);
  } else {
    out += ToJSON(value).dump();
  }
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
  // Written directly, keys in sorted order: this runs for every log line on
  // the logging thread. It yields the same text as createLoggerObject would.
  std::string out;
  out.reserve(128 + metric.Name.size() + 2 * metric.FieldList.size() * 64);
  out += "{\"asset_id\":";
  AppendQuoted(out, IdText("asset_id"));
  out += ",\"customer_id\":";
  AppendQuoted(out, IdText("customer_id"));
  out += ",\"events\":[{\"payload\":[{";
  const FieldValue* message = nullptr;
  for (const Field& field : metric.FieldList) {
    if (field.Key == "message" && !IsNonFinite(field.Value)) message = &field.Value;  // the last one wins
  }
  if (message != nullptr) {
    out += "\"message\":";
    AppendValue(out, *message);
    out += ',';
  }
  out += "\"name\":";
  AppendQuoted(out, metric.Name);
  out += "}]}]}";
  return {std::move(out), {}};
}

}  // namespace logship
