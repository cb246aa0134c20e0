/*
 * Carries the page's calls to bound handlers and the answers back. Bindings are kept by dotted
 * name, and Show injects a script that builds window.backend with one promise-returning function
 * per name. OnMessage parses each message and queues it on the call pool. Serve runs the handler
 * on a worker, and Reply settles the page's promise by evaluating window.__qmReply with the call's
 * id. Workers read handlers_ without taking a lock.
 */
#include "quillmarticket/window/bridge.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace window {
namespace {

// JSON text made safe to stand inside a script: the two line separators that
// older script engines refuse inside string literals are escaped.
std::string ScriptJson(const nlohmann::json& value) {
  // The indent of -1 gives compact text. Non-ASCII characters are kept raw, so U+2028 and U+2029
  // pass through unescaped and need the loop below. Invalid UTF-8 becomes U+FFFD instead of
  // throwing.
  std::string out = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (std::string_view sep : {std::string_view("\xE2\x80\xA8"), std::string_view("\xE2\x80\xA9")}) {
    // Both separators share their first two bytes; the third byte tells them apart, with A8 for
    // U+2028 and A9 for U+2029.
    const std::string escaped = sep[2] == '\xA8' ? "\\u2028" : "\\u2029";
    // The search resumes after the six-character escape just written, so the replacement is never
    // scanned again.
    for (size_t at = out.find(sep); at != std::string::npos; at = out.find(sep, at + escaped.size())) {
      out.replace(at, sep.size(), escaped);
    }
  }
  return out;
}

bool IsIdentifier(std::string_view part) {
  // A part must be non-empty, must not start with a digit, and may hold only letters, digits,
  // underscore and dollar, checked byte by byte.
  if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0]))) return false;
  for (char c : part) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  }
  return true;
}

// Case-insensitive replacement of every "</tag" by "<\/tag", so that the
// embedded text cannot end its element early.
std::string GuardClosingTag(std::string_view body, std::string_view tag) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // The tag is compared against lower-cased body bytes, so it must be passed in lower case. The
    // bound check makes sure the whole "</tag" fits; for example, "</STYLE>" with tag "style"
    // becomes "<\/STYLE>".
    bool match = body[i] == '<' && i + 2 + tag.size() <= body.size() && body[i + 1] == '/';
    for (size_t k = 0; match && k < tag.size(); ++k) {
      match = std::tolower(static_cast<unsigned char>(body[i + 2 + k])) == tag[k];
    }
    if (match) {
      out += "<\\/";
      // "<\/" has already covered both the '<' and the '/', and the tag's letters are then copied
      // unchanged on the following turns.
      ++i;  // the slash is already written
      continue;
    }
    out += body[i];
  }
  return out;
}

// The id of a message that begins {"id":<digits>, as the page writes them.
std::optional<std::int64_t> LeadingId(std::string_view message) {
  constexpr std::string_view kStart = "{\"id\":";
  if (!message.starts_with(kStart)) return std::nullopt;
  std::int64_t id = 0;
  const char* first = message.data() + kStart.size();
  const char* last = message.data() + message.size();
  auto [end, ec] = std::from_chars(first, last, id);
  // The digits must be followed by a comma. "{"id":12,..." gives 12, while "{"id":12}" or
  // "{"id":x," gives none.
  if (ec != std::errc() || end == first || end == last || *end != ',') return std::nullopt;
  return id;
}

}  // namespace

std::string Bridge::Reason(const nlohmann::json::exception& e) {
  std::string what = e.what();
  // For example, "[json.exception.type_error.302] type must be string, but is number" becomes
  // "type must be string, but is number".
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

Bridge::Bridge(WebWindow& window, std::size_t workers, CallPool::Starter start)
    : window_(window), pool_(workers, std::move(start)) {
  window_.SetMessageHandler([this](std::string message) { OnMessage(message); });
}

Bridge::~Bridge() { Wait(); }

base::Error Bridge::BindRaw(const std::string& name, Handler handler) {
  size_t start = 0;
  // Each dot-separated part is checked in turn, so "a..b" fails on its empty part and "a.then"
  // fails on its last part.
  while (true) {
    const size_t dot = name.find('.', start);
    std::string_view part = std::string_view(name).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!IsIdentifier(part) || part == "then") {
      return base::Error::New(text::Sprintf("bind %q: not a usable name", name));
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A name may not be both a function and an object holding functions.
  for (const auto& [bound, unused] : handlers_) {
    if (bound == name || bound.starts_with(name + ".") || name.starts_with(bound + ".")) {
      return base::Error::New(text::Sprintf("bind %q: clashes with %q", name, bound));
    }
  }
  handlers_[name] = std::move(handler);
  return {};
}

std::string Bridge::BackendScript(const std::vector<std::string>& names, std::string_view post_function) {
  // The post function is inserted as script text, and the names are inserted as JSON. Ids start at
  // 1 and rise with each call. __qmReply is defined with defineProperty's defaults, so the page
  // cannot overwrite it. A reply whose id is not pending is ignored.
  return R"JS((function () {
  "use strict";
  var post = )JS" + std::string(post_function) + R"JS(;
  var pending = new Map();
  var next = 0;
  function call(name, args) {
    return new Promise(function (resolve, reject) {
      var id = ++next;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(JSON.stringify({ id: id, name: name, args: args }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  Object.defineProperty(window, "__qmReply", {
    value: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    }
  });
  var backend = {};
  )JS" + ScriptJson(names) + R"JS(.forEach(function (name) {
    var parts = name.split(".");
    var holder = backend;
    for (var i = 0; i < parts.length - 1; i++) {
      holder = holder[parts[i]] || (holder[parts[i]] = {});
    }
    holder[parts[parts.length - 1]] = function () {
      return call(name, Array.prototype.slice.call(arguments));
    };
  });
  window.backend = backend;
})();
)JS";
}

std::string Bridge::Document(std::string_view style, std::string_view script) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\"><style>" +
         GuardClosingTag(style, "style") + "</style></head><body><script>" + GuardClosingTag(script, "script") +
         "</script></body></html>";
}

void Bridge::Show(std::string_view style, std::string_view script) {
  std::vector<std::string> names;
  // Names come out of the map in sorted order; the script creates each parent object the first
  // time one of its names needs it.
  for (const auto& [name, unused] : handlers_) names.push_back(name);
  window_.AddInitScript(BackendScript(names, window_.PostFunction()));
  window_.Load(Document(style, script));
}

void Bridge::OnMessage(const std::string& message) {
  // Parsing without exceptions turns unreadable text into a discarded value instead of throwing on
  // the window's thread.
  nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  if (m.is_discarded()) {
    // The page writes the id first; a message it could not encode whole
    // (a lone surrogate in a text, say) still names the call to settle.
    if (std::optional<std::int64_t> id = LeadingId(message)) {
      Reply(*id, {nullptr, base::Error::New("the call's message is not valid JSON")});
    }
    return;
  }
  // A message with no integer id cannot be addressed by a reply, so it is dropped without an
  // answer.
  if (!m.is_object() || !m.contains("id") || !m["id"].is_number_integer()) return;  // not one of ours
  const std::int64_t id = m["id"].get<std::int64_t>();
  // A missing or non-string name becomes empty, and Serve then rejects it as no such function.
  std::string name = m.contains("name") && m["name"].is_string() ? m["name"].get<std::string>() : std::string();
  // Missing args default to an empty array. Args that are not an array are refused by handlers
  // made through Bind with a wrong-number error.
  nlohmann::json args = m.contains("args") ? m["args"] : nlohmann::json::array();
  base::Error err = pool_.Submit([this, id, name = std::move(name), args = std::move(args)]() mutable {
    Serve(id, std::move(name), std::move(args));
  });
  // Without this reply, a call that could not be queued would leave the page's promise pending
  // forever.
  if (err) Reply(id, {nullptr, err});
}

void Bridge::Serve(std::int64_t id, std::string name, nlohmann::json args) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    Reply(id, {nullptr, base::Error::New(text::Sprintf("no such function: %q", name))});
    return;
  }
  Result result;
  try {
    result = it->second(args);
  } catch (const std::exception& e) {
    // One failing call must not end the program.
    result = {nullptr, base::Error::New(e.what())};
  }
  Reply(id, result);
}

void Bridge::Reply(std::int64_t id, const Result& result) {
  const bool ok = !result.second;
  // An error travels as its text, so the page's rejection value is a string.
  const nlohmann::json value = ok ? result.first : nlohmann::json(result.second.Text());
  window_.Eval("window.__qmReply(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + ScriptJson(value) +
               ");");
}

void Bridge::Wait() { pool_.Wait(); }

}  // namespace window
