#include <optional>

#include "common/base/text.h"
#include "quillmarticket/notification.h"
#include "quillmarticket/options.h"
#include "quillmarticket/quillmarticket.h"
#include "quillmarticket/start_type.h"

namespace quillmarticket {
namespace {

constexpr std::string_view kTicketMode = "ticket";
constexpr std::string_view kWindowClosed = "webview app is closed";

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

// The start data of the mode. In notification mode this consumes the message
// file, so it runs only once a window exists to show the message.
std::optional<startType> LoadStartData(bool ticket_mode, const Options& options, const Program& program) {
  if (ticket_mode) return startType(std::string(kTicketMode), std::string(), options.trayTitle, program.out);
  auto [message, err] = ConsumeMessageFile(program.common_app_data(), options.trayHtml);
  if (err) {
    program.out(text::Join("E! error while reading quillmarTitleLocation file", err));
    return std::nullopt;
  }
  return startType(options.trayAction, std::move(message), options.trayTitle, program.out);
}

// Binds everything the page of the mode may call.
base::Error BindAll(window::Bridge& bridge, const startType& start, std::optional<TicketService>& tickets,
                    const Program& program) {
  if (base::Error err = BindStartType(bridge, start); err) return err;
  if (tickets) {
    auto create = [&tickets](std::string text) { return tickets->createTicket(text); };
    if (base::Error err = bridge.Bind("createTicket", std::function<std::string(std::string)>(create)); err) {
      return err;
    }
  }
  if (program.extra_bindings) program.extra_bindings(bridge);
  return {};
}

// Shows the page and runs the window until it closes; a signal closes it
// meanwhile.
void RunWindow(window::WebWindow& win, window::Bridge& bridge, const Program& program) {
  bridge.Show(program.style, program.script);
  if (program.window_running) program.window_running(&win);
  win.Run();
  if (program.window_running) program.window_running(nullptr);
  bridge.Wait();
}

}  // namespace

window::Settings WindowSettings(bool ticket_mode, const Program& program) {
  const int side = ticket_mode ? 550 : 350;
  // A single blank keeps the caption bar empty.
  window::Settings settings{side, side, " ", "#131313", true, nullptr};
  settings.open_in_browser = [out = program.out, open = program.open_in_browser](const std::string& url) {
    out(text::Join("I! [quillmarticket] opening in the browser", url));
    if (open) open(url);
  };
  return settings;
}

int Main(const std::vector<std::string>& args, const Program& program) {
  const Println& out = program.out;
  Options options;
  const std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  if (ParseOutcome outcome = ParseOptions(rest, &options, program.complain); outcome != ParseOutcome::kRun) {
    return ExitStatus(outcome);
  }
  const bool ticket_mode = options.trayAction == kTicketMode;

  // The window comes first: a program that cannot show the message must
  // leave the agent's file where it is.
  auto [win, win_err] = program.create_window(WindowSettings(ticket_mode, program));
  if (win_err) {
    out(text::Join("E! [quillmarticket]", win_err));
    out(kWindowClosed);
    return 1;
  }
  std::optional<startType> start = LoadStartData(ticket_mode, options, program);
  if (!start) return 1;

  // Declared before the bridge: calls still being served when the window
  // closes finish before the service goes away.
  std::optional<TicketService> tickets;
  if (ticket_mode) {
    tickets.emplace(TicketSources{args.empty() ? std::string() : args[0], program.domain_table,
                                  program.ticket_template},
                    *program.clock, program.accounts, out);
  }
  window::Bridge bridge(*win);
  if (base::Error err = BindAll(bridge, *start, tickets, program); err) {
    out(text::Join("E! [quillmarticket]", err));
    out(kWindowClosed);
    return 1;
  }
  RunWindow(*win, bridge, program);
  return 0;
}

}  // namespace quillmarticket
