// Feeds arbitrary server answers and page texts to the ticket answer
// handling: the check of a 2xx answer and the body built from page fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "quillmarticket/ticket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  (void)quillmarticket::IsObjectAnswer(input);

  // The same bytes as the page's form: parsed as the ticket service does,
  // then encoded as the request body, which must be JSON that reads back.
  nlohmann::json parsed = nlohmann::json::parse(input, nullptr, false);
  if (!parsed.is_object()) return 0;
  quillmarticket::TicketFields fields = parsed.get<quillmarticket::TicketFields>();
  fields["ticketVersion"] = "1";
  auto [body, err] = quillmarticket::EncodeTicketBody(fields);
  if (err) return 0;
  if (!quillmarticket::IsObjectAnswer(body)) __builtin_trap();
  if (body.find_first_of("<>&") != std::string::npos) __builtin_trap();
  return 0;
}
