#include <optional>

#include "common/base/text.h"
#include "quillmarticket/notification.h"
#include "quillmarticket/options.h"
#include "quillmarticket/quillmarticket.h"
#include "quillmarticket/start_type.h"

namespace quillmarticket {
namespace {

constexpr std::string_view kTicketMode = "ticket";

// Exposes the start data's methods under startType.
base::Error BindStartType(window::Bridge& bridge, const startType& st) {
  const std::pair<const char*, std::function<std::string()>> getters[] = {
      {"startType.GetLabel", [&st] { return st.GetLabel(); }},
      {"startType.StartType", [&st] { return st.StartType(); }},
      {"startType.GetMessage", [&st] { return st.GetMessage(); }},
  };
  if (base::Error err = bridge.Bind("startType.CloseWindow", std::function<void()>([&st] { st.CloseWindow(); })); err) {
    return err;
  }
  for (const auto& [name, getter] : getters) {
    if (base::Error err = bridge.Bind(name, getter); err) return err;
  }
  return {};
}

}  // namespace

window::Settings WindowSettings(bool ticket_mode) {
  const int side = ticket_mode ? 550 : 350;
  // A single blank keeps the caption bar empty.
  return window::Settings{side, side, " ", "#131313", true};
}

int Main(const std::vector<std::string>& args, const Program& program) {
  const Println& out = program.out;
  Options options;
  const std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  if (ParseOutcome outcome = ParseOptions(rest, &options, program.complain); outcome != ParseOutcome::kRun) {
    return ExitStatus(outcome);
  }

  const bool ticket_mode = options.trayAction == kTicketMode;
  std::optional<startType> start;
  if (ticket_mode) {
    start.emplace(std::string(kTicketMode), std::string(), options.trayTitle, out);
  } else {
    auto [message, err] = ConsumeMessageFile(program.common_app_data(), options.trayHtml);
    if (err) {
      out(text::Join("E! error while reading quillmarTitleLocation file", err));
      return 1;
    }
    start.emplace(options.trayAction, std::move(message), options.trayTitle, out);
  }

  auto [win, win_err] = program.create_window(WindowSettings(ticket_mode));
  if (win_err) {
    out(text::Join("E! [quillmarticket]", win_err));
    out("webview app is closed");
    return 1;
  }

  // Declared before the bridge: calls still being served when the window
  // closes finish before the service goes away.
  std::optional<TicketService> tickets;
  window::Bridge bridge(*win);
  base::Error bind_err = BindStartType(bridge, *start);
  if (!bind_err && ticket_mode) {
    tickets.emplace(TicketSources{args.empty() ? std::string() : args[0], program.domain_table,
                                  program.ticket_template},
                    *program.clock, program.accounts, out);
    bind_err = bridge.Bind("createTicket", std::function<std::string(std::string)>([&tickets](std::string text) {
                             return tickets->createTicket(text);
                           }));
  }
  if (!bind_err && program.extra_bindings) program.extra_bindings(bridge);
  if (bind_err) {
    out(text::Join("E! [quillmarticket]", bind_err));
    out("webview app is closed");
    return 1;
  }

  bridge.Show(program.style, program.script);
  if (program.window_running) program.window_running(win.get());
  win->Run();
  if (program.window_running) program.window_running(nullptr);
  bridge.Wait();
  return 0;
}

}  // namespace quillmarticket
