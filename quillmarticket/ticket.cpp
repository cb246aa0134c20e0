/*
 * Sends a help-desk ticket built from the page's JSON text. createTicket first calls LoadOnce,
 * which builds the configuration once under a mutex and caches it in conf_: it finds the program's
 * directory, reads ../conf/serverkey.txt, substitutes the domain entries into the ticket template,
 * builds the config from it, then reads the tenant identity from assetinfo.conf. SendTicketInfo
 * then prepares an HTTP client with identity headers and adds the account and identity fields. It
 * encodes the fields with HTML-significant characters escaped, posts them, and accepts only an
 * empty, object or null answer. Each failure is written through out_, and createTicket returns
 * either a failure text or the answer.
 */
#include "quillmarticket/ticket.h"

#include <cctype>
#include <vector>

#include "common/base/paths.h"
#include "common/base/text.h"
#include "common/output/header.h"
#include "common/registry/domain.h"
#include "common/registry/line_reader.h"

namespace quillmarticket {
namespace {

// The error given for both a failed send and an unreadable answer; the underlying error only goes
// to the log line.
constexpr std::string_view kSendFailed = "Error while sending custom Field details";
// The UTF-8 byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The environment lookup reports through a plain function; its lines go to
// standard output like every other line of the program.
void ReportToStdout(const std::string& message) { StdoutPrintln()(message); }

// Both names are canonicalized, so "content-type" and "Content-Type" count as the same header.
bool SameHeaderName(const std::string& a, const std::string& b) {
  return output::CanonicalHeaderKey(a) == output::CanonicalHeaderKey(b);
}

// Field values as the debug line shows them: texts bare, other values as JSON.
std::string RenderFields(const TicketFields& fields) {
  std::map<std::string, std::string> shown;
  for (const auto& [key, value] : fields) {
    shown[key] = value.is_string() ? value.get<std::string>()
                                   : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return text::ToString(shown);
}

// Stops at the first value: the top level decides, nothing is built.
class TopLevelKind : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum Kind { kNone, kObject, kNull, kOther } kind = kNone;

  bool null() override { return First(kNull); }
  bool boolean(bool) override { return First(kOther); }
  bool number_integer(number_integer_t) override { return First(kOther); }
  bool number_unsigned(number_unsigned_t) override { return First(kOther); }
  bool number_float(number_float_t, const string_t&) override { return First(kOther); }
  bool string(string_t&) override { return First(kOther); }
  bool binary(binary_t&) override { return First(kOther); }
  bool start_object(std::size_t) override { return First(kObject); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return First(kOther); }
  bool end_array() override { return true; }
  // Returning false aborts the parse, and failed records the reason.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }
  bool failed = false;

 private:
  bool First(Kind k) {
    if (kind == kNone) kind = k;
    return true;
  }
};

}  // namespace

// Dumping with the replace handler keeps invalid UTF-8 from throwing; the catch handles any other
// JSON exception by returning an error with an empty body.
std::pair<std::string, base::Error> EncodeTicketBody(const TicketFields& fields) {
  std::string compact;
  try {
    compact = nlohmann::json(fields).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return {std::string(), base::Error::New(e.what())};
  }
  // <, > and & can only stand inside texts in JSON, so escaping every one of
  // them is exact.
  std::string body;
  body.reserve(compact.size());
  for (char c : compact) {
    switch (c) {
      case '<': body += "\\u003c"; break;
      case '>': body += "\\u003e"; break;
      case '&': body += "\\u0026"; break;
      default: body += c;
    }
  }
  return {std::move(body), {}};
}

// Returns true only for one complete, valid JSON text whose top value is an object or null. For
// example, "{}" and "null" pass, while "[]", "1", "\"x\"" and "{" fail.
bool IsObjectAnswer(std::string_view body) {
  TopLevelKind sax;
  // A SAX pass keeps deeply nested answers from costing stack or memory.
  const bool ok = nlohmann::json::sax_parse(body.begin(), body.end(), &sax, nlohmann::json::input_format_t::json, true);
  return ok && !sax.failed && (sax.kind == TopLevelKind::kObject || sax.kind == TopLevelKind::kNull);
}

TicketService::TicketService(TicketSources sources, base::Clock& clock, AccountLookup accounts, Println out)
    : sources_(std::move(sources)), clock_(clock), accounts_(std::move(accounts)), out_(std::move(out)) {}

// Copies the TLS settings, URL, timeout and method from the ticket endpoint, then adds the
// identity headers.
std::unique_ptr<output::HTTP> TicketService::getHTTPConf(const config::ConnectProp& ticket, std::int64_t tenant_id,
                                                         std::int64_t asset_id, const std::string& asset_token) {
  auto h = std::make_unique<output::HTTP>(clock_);
  static_cast<tls::ClientConfig&>(*h) = static_cast<const tls::ClientConfig&>(ticket);
  h->URL = ticket.URL;
  h->Timeout = ticket.Timeout;
  h->Method = ticket.Method;
  auto headers = std::make_shared<output::HeaderTable>(ticket.Headers.begin(), ticket.Headers.end());
  const std::pair<std::string, std::string> identity[] = {
      {"app-acc", std::to_string(tenant_id)},
      {"asset-token", asset_token},
      {"asset-id", std::to_string(asset_id)},
      {"Content-Type", "application/json"},
  };
  // The endpoint's own header wins; names differ only in case on the wire.
  for (const auto& [name, value] : identity) {
    bool present = false;
    for (const auto& [configured, unused] : *headers) present = present || SameHeaderName(configured, name);
    if (!present) (*headers)[name] = value;
  }
  h->Headers = std::move(headers);
  out_(text::Sprintf("I! tenantid is %d", tenant_id));
  return h;
}

std::pair<base::Error, std::string> TicketService::SendTicketInfo(const config::ConnectProp& ticket,
                                                                  const config::TenentDetails& tenent,
                                                                  TicketFields& fields) {
  std::unique_ptr<output::HTTP> h = getHTTPConf(ticket, tenent.TenentId, tenent.AssetId, tenent.SecKey);
  // Connect runs before the account lookup, so a connection failure sends nothing and adds no
  // fields.
  if (base::Error err = h->Connect(); err) {
    out_(text::Sprintf("E! [SendTicketInfo] Error initilizing connection: %v", err));
    // Without a prepared connection nothing can be sent.
    return {err, std::string(kFailureAnswer)};
  }

  // A failed account lookup is only logged, and the ticket is still sent without the user fields.
  if (auto [account, err] = accounts_(); err) {
    out_(text::Join("E! Unable to fetch user name ", err));
  } else {
    out_(text::Join("Username coming as ", account.login));
    out_(text::Join("Username coming as ", account.full_name));
    fields["user"] = account.full_name;
    fields["userLoginName"] = account.login;
  }
  // These are assigned after the page's fields were parsed, so page values under the same keys are
  // overwritten.
  fields["assetId"] = std::to_string(tenent.AssetId);
  fields["tenantId"] = std::to_string(tenent.TenentId);
  fields["ticketVersion"] = "1";
  out_(text::Join("D! sect column value is set to ", RenderFields(fields)));

  auto [body, encode_err] = EncodeTicketBody(fields);
  if (encode_err) {
    out_(text::Sprintf("E! [script] Error GetScriptJson: %v", encode_err));
    return {encode_err, std::string(kFailureAnswer)};
  }

  auto [headers, answer, send_err] = h->GetConfig(body);
  if (send_err) {
    out_(text::Join("E! Error while sending custom Field details", send_err));
    // The caller gets kSendFailed; the client's own error only reaches the log line.
    return {base::Error::New(std::string(kSendFailed)), std::string(kFailureAnswer)};
  }
  // A byte-order mark says nothing about the answer, and the page's JSON
  // reader would refuse a text that starts with one.
  if (answer.starts_with(kByteOrderMark)) answer.erase(0, kByteOrderMark.size());
  // An empty answer, or one holding only the mark, counts as success with an empty text.
  if (answer.empty()) {
    out_("D! response length is 0 byte");
    return {{}, std::string()};
  }
  if (!IsObjectAnswer(answer)) {
    out_("E! Error while reading response");
    return {base::Error::New(std::string(kSendFailed)), std::string(kFailureAnswer)};
  }
  return {{}, std::move(answer)};
}

std::string TicketService::LoadOnce(std::shared_ptr<config::Config>* conf) {
  // The mutex serializes concurrent first calls. Once conf_ is set, later calls return it with no
  // error and read nothing again.
  std::lock_guard lock(load_mu_);
  if (conf_) {
    *conf = conf_;
    return {};
  }
  auto [exe_dir, abs_err] = paths::Abs(paths::Dir(sources_.program_path));
  if (abs_err) {
    out_("E! Cannot fetch the exe location");
    return "Cannot fetch the exe location";
  }
  // conf is the sibling of the program's folder, so bin/quillmarticket.exe reads bin/../conf.
  auto [conf_dir, conf_err] = paths::Abs(paths::Join(exe_dir, "..", "conf"));
  if (conf_err) {
    out_("E! Cannot fetch the exe location");
    return "Cannot fetch the exe location";
  }

  // A missing serverkey.txt is only logged, and the domain lookup still runs with whatever was
  // read.
  auto [serverkey, key_err] = registry::ReadFileInfo(paths::Join(conf_dir, "serverkey.txt"), true);
  if (key_err) out_(text::Join("E! [quillmarticket] Unable to get serverkey. ", key_err));
  auto [entries, domain_err] = registry::ReadDomainInfo(&serverkey, sources_.domain_table, ReportToStdout);
  if (domain_err) out_(text::Join("E! [quillmarticket] Unable to get domain.txt ", domain_err));
  out_(text::Join("I! DomainInfo.txt:", entries));

  // The template in sources_ is rewritten in place, under the lock.
  sources_.ticket_template = registry::SubstitutePlaceholders(sources_.ticket_template, entries);
  auto [build_err, built] = config::GetPatchConfiguration(sources_.ticket_template);
  // conf_ is set even when building fails, so only the first call reports the failure.
  conf_ = built;  // held from now on, whatever the identity read gives
  *conf = conf_;
  if (build_err) {
    out_(text::Join("E! Unable to parse config file", build_err));
    return "Unable to parse config file";
  }
  if (base::Error err = conf_->GetTenantInfo(paths::Join(conf_dir, "assetinfo.conf")); err) {
    out_(text::Join("E! Error while processing assetinfo.conf file", err));
    return "Unable to parse assetinfo config file";
  }
  return {};
}

// Either returns the failure text from LoadOnce, or returns the answer from SendTicketInfo, which
// may be empty, the server's object text, or kFailureAnswer.
std::string TicketService::createTicket(const std::string& page_text) {
  std::shared_ptr<config::Config> conf;
  if (std::string failure = LoadOnce(&conf); !failure.empty()) return failure;

  out_(text::Join("Config", "{Ticket:&" + config::ToText(*conf->Ticket) + "}"));

  // The page always sends an object; anything else starts from no fields
  // rather than failing the submission.
  TicketFields fields;
  // Parsing without exceptions yields a discarded value on bad input, so "[1]" or invalid text
  // sends a ticket carrying only the account and identity fields.
  nlohmann::json parsed = nlohmann::json::parse(page_text, nullptr, false);
  if (parsed.is_object()) fields = parsed.get<TicketFields>();

  auto [err, answer] = SendTicketInfo(*conf->Ticket, *conf->TenentInfo, fields);
  // The error is only logged; the page receives the answer text alone.
  if (err) out_(text::Join("E! error is", err));
  return answer;
}

}  // namespace quillmarticket
