// The page's calls into the program. Every bound name appears under
// window.backend ("createTicket", "startType.GetLabel" ...) as a function that
// returns a promise. Arguments travel as a JSON array and are converted to
// the native parameter types; the result travels back as JSON. A call that
// cannot be carried out rejects with the error's text, and so does a message
// that cannot be read. Calls are served off the window's thread by a few
// workers, so calls run side by side.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/error.h"
#include "common/base/text.h"
#include "quillmarticket/window/call_pool.h"
#include "quillmarticket/window/window.h"

namespace window {

class Bridge {
 public:
  using Result = std::pair<nlohmann::json, base::Error>;
  using Handler = std::function<Result(const nlohmann::json& args)>;

  static constexpr std::size_t kWorkers = 4;

  explicit Bridge(WebWindow& window, std::size_t workers = kWorkers,
                  CallPool::Starter start = CallPool::DefaultStarter());
  // Waits for calls still being served: a ticket being sent when the window
  // closes is still delivered.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds a name to a handler of the raw argument array. Names are
  // identifiers joined by dots; "then" is refused at any level so that no
  // object under window.backend looks like a promise. Bind before Show.
  base::Error BindRaw(const std::string& name, Handler handler);

  // Binds a plain function: arguments are converted to its parameter types,
  // its result (none for void) becomes the promise's value.
  template <class R, class... A>
  base::Error Bind(const std::string& name, std::function<R(A...)> f) {
    return BindRaw(name, Adapt(std::move(f), std::index_sequence_for<A...>{}));
  }

  // Defines window.backend with every bound name, then loads the document:
  // the page's style and script in an empty UTF-8 HTML document, so the
  // script runs only once every binding exists.
  void Show(std::string_view style, std::string_view script);

  // Waits for every call that is still being served.
  void Wait();

  // The document the window starts from.
  static std::string Document(std::string_view style, std::string_view script);
  // The script that defines window.backend over a post function.
  static std::string BackendScript(const std::vector<std::string>& names, std::string_view post_function);

  // Serves one message of the page: {"id": n, "name": "...", "args": [...]}.
  // Public for tests that drive the bridge without a window.
  void OnMessage(const std::string& message);

 private:
  template <class R, class... A, std::size_t... I>
  static Handler Adapt(std::function<R(A...)> f, std::index_sequence<I...>) {
    return [f = std::move(f)](const nlohmann::json& args) -> Result {
      if (!args.is_array() || args.size() != sizeof...(A)) {
        return {nullptr, base::Error::New(text::Sprintf("wrong number of arguments: want %d, got %d",
                                                        static_cast<int>(sizeof...(A)),
                                                        args.is_array() ? static_cast<int>(args.size()) : 0))};
      }
      std::tuple<std::decay_t<A>...> values;
      base::Error err;
      ((err = err ? err : ConvertArg(args[I], I, &std::get<I>(values))), ...);  // stops at the first failure
      if (err) return {nullptr, err};
      if constexpr (std::is_void_v<R>) {
        std::apply(f, std::move(values));
        return {nullptr, {}};
      } else {
        return {nlohmann::json(std::apply(f, std::move(values))), {}};
      }
    };
  }

  template <class T>
  static base::Error ConvertArg(const nlohmann::json& arg, std::size_t index, T* out) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      // Page numbers are doubles: 3 converts to an integer, 3.5 or a value
      // beyond the type's range does not.
      if (arg.is_number() && !FitsInteger<T>(arg)) {
        return base::Error::New(text::Sprintf("argument %d: %s does not fit the parameter's integer type",
                                              static_cast<int>(index + 1), arg.dump()));
      }
    }
    try {
      *out = arg.get<T>();
      return {};
    } catch (const nlohmann::json::exception& e) {
      return base::Error::New(text::Sprintf("argument %d: %s", static_cast<int>(index + 1), Reason(e)));
    }
  }
  template <class T>
  static bool FitsInteger(const nlohmann::json& arg) {
    using L = std::numeric_limits<T>;
    if (arg.is_number_unsigned()) return arg.get<std::uint64_t>() <= static_cast<std::uint64_t>(L::max());
    if (arg.is_number_integer()) {
      const std::int64_t v = arg.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) return v >= static_cast<std::int64_t>(L::min()) && v <= static_cast<std::int64_t>(L::max());
      else return v >= 0 && static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(L::max());
    }
    const double d = arg.get<double>();
    return d >= static_cast<double>(L::min()) && d < std::ldexp(1.0, L::digits) && d == std::trunc(d);
  }
  // The library's message without its "[json.exception...] " prefix.
  static std::string Reason(const nlohmann::json::exception& e);

  void Serve(std::int64_t id, std::string name, nlohmann::json args);
  void Reply(std::int64_t id, const Result& result);

  WebWindow& window_;
  std::map<std::string, Handler> handlers_;
  CallPool pool_;  // last: its workers use everything above until they end
};

}  // namespace window
