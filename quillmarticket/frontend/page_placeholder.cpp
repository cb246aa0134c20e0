// A minimal page that stands in until the bundled page is built: it shows the
// heading and the message the program hands over.
#include "quillmarticket/frontend/page.h"

namespace frontend {

std::string_view Script() {
  return R"js(
(async () => {
  const h = document.createElement('h1');
  h.textContent = await window.backend.startType.GetLabel();
  const m = document.createElement('div');
  m.innerHTML = await window.backend.startType.GetMessage();
  document.body.append(h, m);
})();
)js";
}

std::string_view Style() { return "body { background: #131313; color: #fff; font-family: sans-serif; }"; }

}  // namespace frontend
