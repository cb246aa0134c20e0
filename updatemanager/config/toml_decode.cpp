#include "updatemanager/config/toml_decode.h"

#include <sstream>

#include "common/base/strings.h"
#include "common/base/text.h"

namespace config::toml_decode {
namespace {

std::string NormalizedName(std::string_view name) { return strings::RemoveAll(strings::ToLowerAscii(name), "_"); }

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

const Field* Match(const std::vector<Field>& fields, const std::string& key) {
  for (const Field& f : fields)
    if (!f.key.empty() && f.key == key) return &f;
  const std::string norm = NormalizedName(key);
  for (const Field& f : fields)
    if (f.key.empty() && NormalizedName(f.name) == norm) return &f;
  return nullptr;
}

}  // namespace

Field Text(std::string name, std::string key, std::string* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v) {
            const auto* s = v.as_string();
            if (s == nullptr) return false;
            *target = s->get();
            return true;
          },
          "string"};
}

Field Int64(std::string name, std::string key, std::int64_t* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v) {
            const auto* i = v.as_integer();
            if (i == nullptr) return false;
            *target = i->get();
            return true;
          },
          "int64"};
}

Field Bool(std::string name, std::string key, bool* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v) {
            const auto* b = v.as_boolean();
            if (b == nullptr) return false;
            *target = b->get();
            return true;
          },
          "bool"};
}

Field TextMap(std::string name, std::string key, std::map<std::string, std::string>* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v) {
            const auto* t = v.as_table();
            if (t == nullptr) return false;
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

Field DurationValue(std::string name, std::string key, config::Duration* target) {
  return {std::move(name), std::move(key),
          [target](const toml::node& v) {
            (void)target->UnmarshalTOML(SourceText(v));  // a bad duration decodes to zero
            return true;
          },
          "config.Duration"};
}

std::string SourceText(const toml::node& value) {
  if (const auto* s = value.as_string()) return text::Quote(s->get());
  if (const auto* i = value.as_integer()) return std::to_string(i->get());
  if (const auto* f = value.as_floating_point()) return text::FloatString(f->get());
  if (const auto* b = value.as_boolean()) return b->get() ? "true" : "false";
  std::ostringstream out;
  value.visit([&out](const auto& node) { out << node; });
  return out.str();
}

base::Error DecodeTable(const toml::table& table, std::string_view type_name, const std::vector<Field>& fields) {
  for (const auto& [key, value] : table) {
    const std::string k(key.str());
    const Field* field = Match(fields, k);
    if (field == nullptr) {
      return base::Error::New(text::Sprintf("field corresponding to `%s' is not defined in %v", k, type_name));
    }
    if (!field->set(value)) {
      return base::Error::New(text::Sprintf("line %d: %s.%s: cannot decode TOML %s into %s",
                                            static_cast<int>(value.source().begin.line), type_name, field->name,
                                            TypeName(value), field->want));
    }
  }
  return {};
}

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
