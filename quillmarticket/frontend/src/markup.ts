// Puts a notification message into the page as markup. The message is HTML
// left by the agent; it is shown rendered, but none of it may run script in a
// page that can reach the program's native operations. So the markup is parsed
// inert, stripped of everything that executes (script-like elements, event
// handler attributes, javascript: addresses) and only then inserted.

const EXECUTING_ELEMENTS = 'script, iframe, frame, frameset, object, embed, base, meta, animate, set';
const ADDRESS_ATTRIBUTES = new Set(['href', 'src', 'action', 'formaction', 'xlink:href', 'data', 'srcdoc']);

function runsScript(name: string, value: string): boolean {
  if (name.startsWith('on')) return true;
  if (!ADDRESS_ATTRIBUTES.has(name)) return false;
  if (name === 'srcdoc') return true;
  // Browsers ignore control characters and blanks inside a scheme.
  const scheme = value.replace(/[\u0000-\u0020]/g, '').toLowerCase();
  return scheme.startsWith('javascript:') || scheme.startsWith('vbscript:') || scheme.startsWith('data:text/html');
}

export function renderMarkup(area: HTMLElement, html: string): void {
  const template = document.createElement('template');
  template.innerHTML = html;
  const content = template.content;
  content.querySelectorAll(EXECUTING_ELEMENTS).forEach((element) => element.remove());
  content.querySelectorAll('*').forEach((element) => {
    for (const { name, value } of Array.from(element.attributes)) {
      if (runsScript(name.toLowerCase(), value)) element.removeAttribute(name);
    }
  });
  area.replaceChildren(content);
}
