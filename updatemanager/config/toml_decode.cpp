/*
 * Assigns the entries of a parsed TOML table to a record's members through a list of Field
 * descriptors, each holding a name, an optional key, a setter and an expected-type label.
 * DecodeTable walks the table, finds each key's field with Match and calls its setter with the
 * node and the node's text as written. SourceText cuts that text out of the document using the
 * node's source region, and OffsetOf turns the parser's line and column into a byte offset. The
 * first unknown key or refused value stops decoding with an error.
 */
#include "updatemanager/config/toml_decode.h"

#include <optional>

#include "common/base/strings.h"
#include "common/base/text.h"

namespace config::toml_decode {
namespace {

// Lower-cases ASCII letters and drops every underscore, so "Log_Pusher_URL" and "logpusherurl"
// both become "logpusherurl".
std::string NormalizedName(std::string_view name) { return strings::RemoveAll(strings::ToLowerAscii(name), "_"); }

// Gives the word used in the type-mismatch error; kinds not listed read "value".
std::string_view TypeName(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    default: return "value";
  }
}

// Declared keys win: the key is compared exactly with every declared key first, and only then,
// normalized, with the names of fields that declare no key. A field keyed "tls_ca" therefore never
// matches "TLSCA" or "tlsca". When several fields qualify, the earliest in the list is returned.
const Field* Match(const std::vector<Field>& fields, const std::string& key) {
  for (const Field& f : fields)
    if (!f.key.empty() && f.key == key) return &f;
  const std::string norm = NormalizedName(key);
  for (const Field& f : fields)
    if (f.key.empty() && NormalizedName(f.name) == norm) return &f;
  return nullptr;
}

// Byte offset of a parser position (1-based line, and 1-based column counted
// in characters, not bytes) in text; nullopt when the text has no such place.
std::optional<size_t> OffsetOf(std::string_view text, const toml::source_position& pos) {
  // A zero line or column means the parser recorded no position.
  if (pos.line == 0 || pos.column == 0) return std::nullopt;
  size_t at = 0;
  // Skips pos.line - 1 newlines, leaving at on the first byte of the wanted line.
  for (toml::source_index line = 1; line < pos.line; ++line) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  // Example: on the line "é=1", column 2 steps once past the two bytes of é (lead byte plus one
  // continuation byte) and gives offset 2.
  for (toml::source_index column = 1; column < pos.column; ++column) {
    // A column beyond its line's end or beyond the text has no place.
    if (at >= text.size() || text[at] == '\n') return std::nullopt;
    ++at;
    // Continuation bytes belong to the character just passed.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

// A non-string node leaves target untouched and returns false, which DecodeTable reports with
// "string" as the expected type.
Field Text(std::string name, std::string key, std::string* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v, std::string_view) {
            const auto* s = v.as_string();
            if (s == nullptr) return false;
            *target = s->get();
            return true;
          },
          "string"};
}

// Only TOML integers are taken; a float such as 3.0 is refused.
Field Int64(std::string name, std::string key, std::int64_t* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v, std::string_view) {
            const auto* i = v.as_integer();
            if (i == nullptr) return false;
            *target = i->get();
            return true;
          },
          "int64"};
}

Field Bool(std::string name, std::string key, bool* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v, std::string_view) {
            const auto* b = v.as_boolean();
            if (b == nullptr) return false;
            *target = b->get();
            return true;
          },
          "bool"};
}

Field TextMap(std::string name, std::string key, std::map<std::string, std::string>* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v, std::string_view) {
            const auto* t = v.as_table();
            if (t == nullptr) return false;
            // Decoding into a scratch map first means one non-string entry leaves target
            // unchanged; on success entries are merged, overwriting equal keys and keeping the
            // others.
            std::map<std::string, std::string> decoded;
            for (const auto& [k, item] : *t) {
              const auto* s = item.as_string();
              if (s == nullptr) return false;
              decoded[std::string(k.str())] = s->get();
            }
            for (auto& [k, val] : decoded) (*target)[k] = std::move(val);
            return true;
          },
          "map[string]string"};
}

// Never returns false, so this field can never produce a type-mismatch error, and even a value
// that carries no position is passed on as empty source text.
Field DurationValue(std::string name, std::string key, config::Duration* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node&, std::string_view source) {
            (void)target->UnmarshalTOML(source);  // a bad duration decodes to zero
            return true;
          },
          "config.Duration"};
}

std::string_view SourceText(const toml::node& value, std::string_view document_text) {
  const toml::source_region& region = value.source();
  const auto begin = OffsetOf(document_text, region.begin);
  const auto end = OffsetOf(document_text, region.end);
  // Empty when either end cannot be placed in the text or the end lies before the beginning.
  if (!begin || !end || *end < *begin) return {};
  return document_text.substr(*begin, *end - *begin);
}

// Stops at the first problem, so fields set by earlier keys keep their new values and the record
// can be left partly decoded.
base::Error DecodeTable(const toml::table& table, std::string_view document_text, std::string_view type_name,
                        const std::vector<Field>& fields) {
  for (const auto& [key, value] : table) {
    const std::string k(key.str());
    const Field* field = Match(fields, k);
    // Example: key "proxy" with type name "config.ConnectProp" gives "field corresponding to
    // `proxy' is not defined in config.ConnectProp".
    if (field == nullptr) {
      return base::Error::New(text::Sprintf("field corresponding to `%s' is not defined in %v", k, type_name));
    }
    if (!field->set(value, SourceText(value, document_text))) {
      return base::Error::New(text::Sprintf("line %d: %s.%s: cannot decode TOML %s into %s",
                                            static_cast<int>(value.source().begin.line), type_name, field->name,
                                            TypeName(value), field->want));
    }
  }
  return {};
}

// Each key is snake_case and matched exactly. Every setter writes through a pointer into *p, so p
// must outlive the returned list and any DecodeTable call that uses it.
std::vector<Field> ConnectPropFields(ConnectProp* p) {
  return {
      Text("URL", "url", &p->URL),
      DurationValue("Timeout", "timeout", &p->Timeout),
      Text("Method", "method", &p->Method),
      Text("Username", "username", &p->Username),
      Text("Password", "password", &p->Password),
      TextMap("Headers", "headers", &p->Headers),
      Text("TLSCA", "tls_ca", &p->TLSCA),
      Text("TLSCert", "tls_cert", &p->TLSCert),
      Text("TLSKey", "tls_key", &p->TLSKey),
      Bool("InsecureSkipVerify", "insecure_skip_verify", &p->InsecureSkipVerify),
      Text("SSLCA", "ssl_ca", &p->SSLCA),
      Text("SSLCert", "ssl_cert", &p->SSLCert),
      Text("SSLKey", "ssl_key", &p->SSLKey),
  };
}

}  // namespace config::toml_decode
