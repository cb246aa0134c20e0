// Decoding TOML tables into records.
//
// A record describes its fields once; a field with a declared key matches
// that key exactly, a field without one matches its field name compared
// without regard to case and with underscores ignored (LogPusherUrl,
// logpusherurl and log_pusher_url all match LogPusherUrl). Only keys present
// in the table touch their fields; a key that matches no field, or a value of
// the wrong type, is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "common/base/error.h"
#include "common/config/connect_prop.h"
#include "common/config/duration.h"

namespace config::toml_decode {

struct Field {
  std::string name;  // field name, as in error texts
  std::string key;   // declared TOML key; empty: matched by field name
  // Stores the value, given with its text as written in the document; a
  // wrong type gives an error naming want.
  std::function<bool(const toml::node& value, std::string_view source)> set;
  std::string want;  // type expected, for the error text
};

Field Text(std::string name, std::string key, std::string* target);
Field Int64(std::string name, std::string key, std::int64_t* target);
Field Bool(std::string name, std::string key, bool* target);
Field TextMap(std::string name, std::string key, std::map<std::string, std::string>* target);
// Accepts any value: its source text goes to Duration::UnmarshalTOML.
Field DurationValue(std::string name, std::string key, config::Duration* target);

// Decodes table, a table of the document parsed from document_text, into the
// fields of the record type named type_name (for example
// "config.ConnectProp").
base::Error DecodeTable(const toml::table& table, std::string_view document_text, std::string_view type_name,
                        const std::vector<Field>& fields);

// The fields of an endpoint, its TLS settings included.
std::vector<Field> ConnectPropFields(ConnectProp* prop);

// The text of a value exactly as it stands in document_text, the text its
// document was parsed from: a string with its quotes, a number in the base
// and form it was written in. Empty when the value carries no position.
std::string_view SourceText(const toml::node& value, std::string_view document_text);

}  // namespace config::toml_decode
