// Runs after the page's own script in the real window and uses the page as a
// person would: it types into the fields (the browser's own text insertion,
// so the page sees ordinary input events), leaves the e-mail field, presses
// Submit and waits for the toast; or, for a notification, waits for the
// message. What it saw goes back through testHook.Report, a binding only the
// test program adds.
(async function () {
  const b = window.backend;
  const report = (r) => b.testHook.Report(JSON.stringify(r));
  const until = async (what, find) => {
    for (let i = 0; i < 400; i++) {
      const found = find();
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error('timed out waiting for ' + what);
  };
  const type = (element, text) => {
    element.focus();
    document.execCommand('insertText', false, text);
  };
  try {
    if ((await b.startType.StartType()) === 'ticket') {
      const email = await until('the ticket form', () => document.querySelector('input[name=email]'));
      const subject = document.querySelector('input[name=subject]');
      const editor = await until('the editor', () => document.querySelector('.ql-editor'));
      type(email, 'Jane.Doe@Example.com');
      type(subject, 'Disk <full> & slow'); // focusing the subject leaves the e-mail field
      // A bulleted list, which must reach the server as <ul><li>.
      editor.focus();
      document.querySelector('.ql-toolbar button.ql-list[value=bullet]').click();
      type(editor, 'H\u00e9llo & more');
      // The editor takes in typed text when the browser reports its changes,
      // after the current task; a person reaches for Submit later anyway.
      await new Promise((resolve) => setTimeout(resolve, 50));
      document.querySelector('button[type=submit]').click();
      const loading = document.querySelector('.qm-loader') !== null;
      const toast = await until('a toast', () => document.querySelector('.qm-toast'));
      report({
        loading,
        toast: [
          toast.querySelector('.qm-toast-title').textContent,
          toast.querySelector('.qm-toast-description').textContent,
          toast.classList.contains('qm-toast-success') ? 'success' : 'error',
        ],
        after: [email.value, subject.value, editor.innerText.trim()],
        submitShown: document.querySelector('button[type=submit]') !== null,
      });
    } else {
      const area = await until('the message', () => document.querySelector('.qm-message > *') && document.querySelector('.qm-message'));
      const heading = document.querySelector('.qm-heading');
      await until('the heading', () => heading.textContent !== 'About');
      const h1 = area.querySelector('h1');
      const shown = {
        heading: heading.textContent,
        title: h1 ? h1.textContent : null,
        bold: h1 ? Number(getComputedStyle(h1).fontWeight) >= 600 : false,
        items: area.querySelectorAll('li').length,
        rendered: area.getBoundingClientRect().height > 0,
        ran: window.__ran ?? null,
      };
      // Neither a link nor a button in the message may take the window away
      // from the page: if one did, this script would be gone and never report.
      area.querySelector('a').click();
      area.querySelector('button').click();
      await new Promise((resolve) => setTimeout(resolve, 500));
      report({ ...shown, stayed: document.querySelector('.qm-message') === area });
    }
  } catch (e) {
    report({ failure: String(e) });
  }
})();
