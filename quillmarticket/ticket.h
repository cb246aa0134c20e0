// Ticket submission: the page hands over its form as JSON text, the program
// adds who asks and for which machine, posts it to the management server and
// answers the page with one text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "quillmarticket/account.h"
#include "quillmarticket/config/ticket_config.h"
#include "quillmarticket/console.h"
#include "quillmarticket/output/http.h"

namespace quillmarticket {

// What the page shows as a failed submission.
inline constexpr std::string_view kFailureAnswer =
    R"({"message":{"value":"Ticket submission failed"},"statusCode":500})";

// The installation and the built-in tables a ticket service loads from.
struct TicketSources {
  std::string program_path;     // the program's own path, as its first argument gives it
  std::string domain_table;     // the environment table
  std::string ticket_template;  // the ticket endpoint template, before substitution
};

// The page's form fields and the keys the program adds.
using TicketFields = nlohmann::json::object_t;

// The request body: compact JSON, keys sorted, <, > and & escaped as \u003c,
// \u003e and \u0026 inside texts; invalid UTF-8 becomes U+FFFD.
std::pair<std::string, base::Error> EncodeTicketBody(const TicketFields& fields);

// Whether a 2xx answer's body is one the page may see: a JSON object, or null.
bool IsObjectAnswer(std::string_view body);

class TicketService {
 public:
  using AccountLookup = std::function<std::pair<Account, base::Error>()>;

  TicketService(TicketSources sources, base::Clock& clock, AccountLookup accounts, Println out);

  // The page's operation. Loads the configuration and identity on first use
  // (once per process, even when the identity could not be read) and answers
  // the server's text, kFailureAnswer, an empty text or a plain text naming
  // what could not be loaded. Safe to call from several threads at once.
  std::string createTicket(const std::string& page_text);

  // Adds the program's keys to fields, posts them and reads the answer.
  std::pair<base::Error, std::string> SendTicketInfo(const config::ConnectProp& ticket,
                                                     const config::TenentDetails& tenent, TicketFields& fields);

  // A request record for one submission, with the identity headers added
  // where the endpoint has no header of that name.
  std::unique_ptr<output::HTTP> getHTTPConf(const config::ConnectProp& ticket, std::int64_t tenant_id,
                                            std::int64_t asset_id, const std::string& asset_token);

 private:
  // First-use loading; an empty text when the configuration is held.
  std::string LoadOnce(std::shared_ptr<config::Config>* conf);

  TicketSources sources_;
  base::Clock& clock_;
  AccountLookup accounts_;
  Println out_;

  std::mutex load_mu_;
  std::shared_ptr<config::Config> conf_;  // guarded by load_mu_ while it is being built
};

}  // namespace quillmarticket
