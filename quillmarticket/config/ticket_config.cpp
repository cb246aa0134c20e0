#include "quillmarticket/config/ticket_config.h"

#include <cstdio>

#include "common/base/text.h"
#include "common/config/duration.h"
#include "common/registry/line_reader.h"

namespace config {
namespace {

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

constexpr std::string_view kTemplateLines[] = {
    "################################################################",
    "#            QuillMar ticket endpoint configuration            #",
    "#   Built into the program; RMM_URL is the environment's base. #",
    "################################################################",
    "[ticket]",
    "  # Creates a support ticket for this machine.",
    "  url = \"RMM_URL/rmm-web/rmmagent/createTicket\"",
    "  # url = \"http://localhost:8080/rmm-web/rmmagent/createTicket\"",
    "  # Time limit of the whole request.",
    "  timeout = \"5s\"",
    "  # HTTP method: POST or PUT.",
    "  method = \"POST\"",
    "",
    "[ticket.headers]",
    "  Content-Type = \"application/json\"",
};

}  // namespace

const std::string& TicketTemplate() {
  static const std::string kTemplate = [] {
    std::string text;
    for (std::string_view line : kTemplateLines) {
      text += line;
      text += "\r\n";
    }
    return text;
  }();
  return kTemplate;
}

std::pair<base::Error, std::shared_ptr<Config>> GetPatchConfiguration(std::string_view text) {
  auto conf = std::make_shared<Config>();
  conf->Ticket = NewConnectProp();
  conf->TenentInfo = std::make_shared<TenentDetails>();
  ConnectProp& ticket = *conf->Ticket;

  auto [lines, err] = registry::ReadFileInfo(std::string(text), false);
  Print(text::Join("I! ReadFileInfo:", lines));

  if (auto it = lines.find("url"); it != lines.end()) {
    ticket.URL = it->second;
  } else {
    Print("E! cannot find the the url field in ticket.conf file");
  }
  if (auto it = lines.find("timeout"); it != lines.end()) {
    if (auto d = ParseDuration(it->second)) {
      ticket.Timeout.Duration = d->count();
    } else {
      Print("E! error while parsing timeout ticket.conf file");
    }
  }
  if (auto it = lines.find("method"); it != lines.end()) {
    ticket.Method = it->second;
  } else {
    Print("E! cannot find the the method field in ticket.conf file");
  }
  Print(text::Join("I! config.Ticket", "&" + ToText(ticket)));
  return {base::Error(), conf};
}

}  // namespace config
