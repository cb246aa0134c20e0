/*
 * Builds the JSON bodies sent to the management server and decodes its patch information answer.
 * The two request builders use an insertion-ordered JSON type, so members come out in the order
 * they are assigned. Decoding matches member names without regard to case and skips null values.
 * It keeps going past a member of the wrong type, so the caller gets the fields that did decode
 * together with the first error found. ToText gives the logged form of a decoded record, with its
 * download URL passed through RedactedURL.
 */
#include "updatemanager/upgrade/patch_messages.h"

#include <nlohmann/json.hpp>

#include "common/base/strings.h"
#include "common/base/text.h"

namespace upgrade {
namespace {

using Json = nlohmann::ordered_json;

// Used only to word error messages. A number carries its dumped text, so 1.5 gives "number 1.5".
// Any kind not tested here falls through to "null".
std::string JsonTypeName(const Json& v) {
  if (v.is_number()) return "number " + v.dump();
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// The message names the member as it was lowercased, the JSON kind that arrived, and the type the
// field needs.
base::Error TypeError(const Json& value, const char* member, const char* want) {
  return base::Error::New(text::Sprintf("json: cannot unmarshal %s into Go struct field UpdateDetails.%s of type %s",
                                        JsonTypeName(value), member, want));
}

}  // namespace

// Only the version varies; os and osarch are fixed for every request.
std::string GetUpdateJson(const config::Config& config) {
  Json body;
  body["os"] = "windows";
  body["osarch"] = "amd64";
  body["version"] = config.Version;
  return body.dump();
}

std::string GetStatusJson(const config::Config& config, bool status, const std::string& stausmsg,
                          std::chrono::system_clock::time_point now) {
  Json body;
  // Without tenant information the asset id is sent as 0 rather than leaving the member out.
  body["assetId"] = config.TenentInfo ? config.TenentInfo->AssetId : 0;
  body["message"] = stausmsg;
  body["status"] = status;
  // duration_cast truncates, so a time 1.9 s past the epoch is sent as 1.
  body["time"] = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  body["version"] = config.Version;
  // Invalid UTF-8 in a message is replaced, never a reason to lose the report.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::pair<config::UpdateDetails, base::Error> DecodeUpdateDetails(std::string_view body) {
  config::UpdateDetails details;
  // Members are taken in the order the answer gives them, so that of two
  // spellings of one name the later wins; bytes that are not UTF-8 become
  // replacement characters instead of spoiling the whole answer.
  Json doc = Json::parse(text::ValidUtf8(body), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    return {details, base::Error::New("invalid JSON in the patch information answer")};
  }
  // A body that is the literal null decodes to an empty record with no error. Any other
  // non-object, such as an array, is a type error.
  if (!doc.is_object()) {
    if (doc.is_null()) return {details, {}};
    return {details, base::Error::New(text::Sprintf(
                         "json: cannot unmarshal %s into Go value of type config.UpdateDetails", JsonTypeName(doc)))};
  }

  base::Error first_error;
  const auto keep_first = [&first_error](base::Error err) {
    if (!first_error) first_error = std::move(err);
  };
  // Because items come in document order, {"Action":"a","action":"b"} ends with "b". A later
  // member of the wrong type records an error but keeps the value set earlier.
  for (const auto& [key, value] : doc.items()) {
    const std::string name = strings::ToLowerAscii(key);
    if (value.is_null()) continue;  // null leaves a field as it is
    // The member "mdsum" fills the Md5sum field.
    if (name == "action" || name == "downloadurl" || name == "mdsum") {
      std::string* field = name == "action" ? &details.Action : name == "downloadurl" ? &details.Downloadurl : &details.Md5sum;
      if (value.is_string()) {
        *field = value.get<std::string>();
      } else {
        keep_first(TypeError(value, name.c_str(), "string"));
      }
    } else if (name == "version") {
      // Only whole numbers are accepted: 3.0 is rejected because it parses as a float. An unsigned
      // value above INT64_MAX, such as 2^63, is rejected rather than wrapped negative.
      if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
        details.Version = value.get<std::int64_t>();
      } else {
        keep_first(TypeError(value, "version", "int64"));
      }
    }
  }
  // The details are returned even when there is an error, holding every member that did decode.
  return {details, first_error};
}

std::string ToText(const config::UpdateDetails& d) {
  return "{" + text::Join(d.Action, d.Version, strings::RedactedURL(d.Downloadurl), d.Md5sum) + "}";
}

}  // namespace upgrade
