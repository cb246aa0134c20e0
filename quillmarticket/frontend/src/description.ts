// The ticket's description as a help desk reads it: plain semantic HTML.
// The editor's own markup writes every list as an <ol> with data-list items
// and ui spans, and its semantic export writes blanks as &nbsp;, so the
// export is cleaned of what only the editor understands.

const EDITOR_CLASS = /^ql-/;
const ALIGN_CLASS = /^ql-align-(left|center|right|justify)$/;

function cleanElement(element: Element): void {
  if (element.matches('.ql-ui')) {
    element.remove();
    return;
  }
  for (const name of element.getAttributeNames()) {
    if (name.startsWith('data-') || name === 'contenteditable' || name === 'spellcheck') {
      element.removeAttribute(name);
    }
  }
  for (const cls of Array.from(element.classList)) {
    const align = ALIGN_CLASS.exec(cls);
    if (align && element instanceof HTMLElement) element.style.textAlign = align[1];
    if (EDITOR_CLASS.test(cls)) element.classList.remove(cls);
  }
  if (element.getAttribute('class') === '') element.removeAttribute('class');
}

export function semanticDescription(exported: string): string {
  const template = document.createElement('template');
  template.innerHTML = exported;
  const content = template.content;
  content.querySelectorAll('*').forEach(cleanElement);
  // Blanks as blanks: a non-breaking space would be written back as &nbsp;.
  const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node as Text;
    if (text.data.includes('\u00a0')) text.data = text.data.replace(/\u00a0/g, ' ');
  }
  return template.innerHTML;
}
