// The page in a real browser against a mocked bridge: the views, the form's
// checks, the exact text handed to createTicket, every kind of answer, the
// toasts, the look, and screenshots of each state.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  NOTIFICATION_WINDOW,
  TICKET_WINDOW,
  answerWith,
  calls,
  launchBrowser,
  openPage,
  screenshot,
  settle,
} from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const open = (options) => openPage(browser, options);

const SUCCESS = '{"statusCode":200,"message":{"value":"Ticket #4711 created"}}';
const FAILURE = '{"message":{"value":"Ticket submission failed"},"statusCode":500}';

async function fillTicket(page, { email = 'jane@example.com', subject = 'Printer', description = 'It jams.' } = {}) {
  await page.fill('input[name=email]', email);
  await page.fill('input[name=subject]', subject);
  if (description) {
    await page.click('.ql-editor');
    await page.keyboard.insertText(description);
  }
}

// Polls a condition of the test's side (what the page logged) for up to 5 s.
async function until(condition) {
  for (let i = 0; i < 200 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 25));
}

// Resolves once the page has handled what it was last told and drawn the
// result: two animation frames after the answer's promise callbacks ran.
const rendered = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

const heading = (page) => page.textContent('.qm-heading');
const inputValue = (page, name) => page.inputValue(`input[name=${name}]`);
const editorText = (page) => page.evaluate(() => document.querySelector('.ql-editor').innerText.trim());
const toasts = (page) =>
  page.$$eval('.qm-toast', (all) =>
    all.map((t) => ({
      title: t.querySelector('.qm-toast-title').textContent,
      description: t.querySelector('.qm-toast-description').textContent,
      type: t.classList.contains('qm-toast-success') ? 'success' : 'error',
    })),
  );

describe('root view', { concurrency: 4 }, () => {
  const cases = [
    { answer: { resolve: 'ticket' }, view: 'ticket' },
    { answer: { resolve: 'Ticket' }, view: 'notification' },
    { answer: { resolve: 'systemTray' }, view: 'notification' },
    { answer: { reject: 'no such method' }, view: 'notification', console: 'Error  no such method' },
  ];
  for (const c of cases) {
    test(`StartType ${JSON.stringify(c.answer)} shows the ${c.view} view`, async () => {
      const { page, console, errors } = await open({ answers: { StartType: c.answer } });
      await page.waitForFunction(() => window.__calls.some((call) => call.name === 'StartType'));
      if (c.view === 'ticket') await page.waitForSelector('input[name=email]');
      if (c.console) await until(() => console.includes(c.console));
      await rendered(page);
      assert.equal(await page.locator('input[name=email]').count(), c.view === 'ticket' ? 1 : 0);
      assert.equal(await page.locator('.qm-message').count(), c.view === 'notification' ? 1 : 0);
      assert.equal(await page.locator('.qm-form').count(), 1);
      if (c.console) assert.ok(console.includes(c.console), `console: ${JSON.stringify(console)}`);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('the notification view shows until StartType answers "ticket"', async () => {
    const { page } = await open({ answers: { StartType: 'hold' } });
    await page.waitForSelector('.qm-message', { state: 'attached' });
    assert.equal(await heading(page), 'Quillmar');
    await settle(page, 'StartType', { resolve: 'ticket' });
    await page.waitForSelector('input[name=email]');
    assert.equal(await page.locator('.qm-message').count(), 0);
    await page.close();
  });
});

describe('heading', () => {
  const cases = [
    { view: 'ticket', initial: 'New Ticket' },
    { view: 'notification', initial: 'About' },
  ];
  for (const c of cases) {
    test(`${c.view} view: "${c.initial}" until GetLabel answers, then the answer; kept when it fails`, async () => {
      const startType = { resolve: c.view === 'ticket' ? 'ticket' : 'systemTray' };
      const { page } = await open({ answers: { StartType: startType, GetLabel: 'hold' } });
      await page.waitForFunction((n) => window.__calls.filter((call) => call.name === 'GetLabel').length === n,
        c.view === 'ticket' ? 2 : 1);
      assert.equal(await heading(page), c.initial);
      await settle(page, 'GetLabel', { resolve: 'Acme IT Desk' });
      await page.waitForFunction(() => document.querySelector('.qm-heading').textContent === 'Acme IT Desk');
      await page.close();

      const failing = await open({ answers: { StartType: startType, GetLabel: { reject: 'gone' } } });
      await failing.page.waitForFunction((n) => window.__calls.filter((call) => call.name === 'GetLabel').length === n,
        c.view === 'ticket' ? 2 : 1);
      await rendered(failing.page);
      assert.equal(await heading(failing.page), c.initial);
      assert.deepEqual(failing.errors, []);
      await failing.page.close();
    });
  }
});

describe('form checks', { concurrency: 4 }, () => {
  test('an e-mail typed in capitals is lowered when the field is left', async () => {
    const { page } = await open();
    await page.fill('input[name=email]', 'John.DOE@Example.COM');
    assert.equal(await inputValue(page, 'email'), 'John.DOE@Example.COM');
    await page.press('input[name=email]', 'Tab');
    assert.equal(await inputValue(page, 'email'), 'john.doe@example.com');
    await page.close();
  });

  const cases = [
    { email: 'jane.doe+it@mail.example.com', subject: 'Printer', submits: true },
    { email: 'JANE@EXAMPLE.COM', subject: 'Printer', submits: true }, // lowered before the check
    { email: 'o_k-1%x@a-b.io', subject: 'Printer', submits: true },
    { email: 'jane@ex', subject: 'Printer', submits: false },
    { email: 'jane.example.com', subject: 'Printer', submits: false },
    { email: 'jane doe@example.com', subject: 'Printer', submits: false },
    { email: 'jane@example.c', subject: 'Printer', submits: false },
    { email: '', subject: 'Printer', submits: false },
    { email: 'jane@example.com', subject: '', submits: false },
  ];
  for (const c of cases) {
    test(`email ${JSON.stringify(c.email)}, subject ${JSON.stringify(c.subject)}: ${c.submits ? 'submits' : 'blocked'}`, async () => {
      const { page } = await open({ answers: { createTicket: 'hold' } });
      await fillTicket(page, { email: c.email, subject: c.subject, description: '' });
      await page.click('button[type=submit]');
      assert.equal((await calls(page, 'createTicket')).length, c.submits ? 1 : 0);
      assert.equal(await page.locator('.qm-loader').count(), c.submits ? 1 : 0);
      await page.close();
    });
  }

  test('Enter in an input submits once; a second Enter while loading sends nothing', async () => {
    const { page } = await open({ answers: { createTicket: 'hold' } });
    await fillTicket(page);
    await page.press('input[name=subject]', 'Enter');
    await page.press('input[name=subject]', 'Enter');
    assert.equal((await calls(page, 'createTicket')).length, 1);
    await page.close();
  });
});

describe('text handed to createTicket', () => {
  const cases = [
    {
      name: 'blanks, capitals, <, & and non-ASCII',
      fill: { email: 'Jane.Doe@Example.com', subject: 'Disk <full> & slow — Größe', description: 'Héllo wörld & <b>' },
      expected:
        '{\n' +
        '  "email": "jane.doe@example.com",\n' +
        '  "subject": "Disk%20%3Cfull%3E%20&%20slow%20%E2%80%94%20Gr%C3%B6%C3%9Fe",\n' +
        '  "description": "%3Cp%3EH%C3%A9llo%20w%C3%B6rld%20&amp;%20&lt;b&gt;%3C/p%3E"\n' +
        '}',
    },
    {
      name: 'an untouched editor sends an empty description; reserved characters stay',
      fill: { email: 'a@b.cd', subject: "Q&A: why? (50% off) #1 'x'=y", description: '' },
      expected:
        '{\n' +
        '  "email": "a@b.cd",\n' +
        '  "subject": "Q&A:%20why?%20(50%25%20off)%20#1%20\'x\'=y",\n' +
        '  "description": ""\n' +
        '}',
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page } = await open({ answers: { createTicket: 'hold' } });
      await fillTicket(page, c.fill);
      await page.click('button[type=submit]');
      assert.deepEqual(await calls(page, 'createTicket'), [[c.expected]]);
      await page.close();
    });
  }

  test('the description is semantic HTML: lists as <ul>/<ol>, blanks as blanks, no editor markup', async () => {
    const { page } = await open({ answers: { createTicket: 'hold' } });
    await fillTicket(page, { description: '' });
    await page.click('.ql-editor');
    await page.click('.ql-toolbar button.ql-list[value=bullet]');
    await page.keyboard.insertText('one  two');
    await page.keyboard.press('Enter');
    await page.keyboard.insertText('three');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter'); // leaves the list
    await page.click('.ql-toolbar button.ql-list[value=ordered]');
    await page.keyboard.insertText('first');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.click('.ql-toolbar .ql-align .ql-picker-label');
    await page.click('.ql-toolbar .ql-align .ql-picker-item[data-value=center]');
    await page.keyboard.insertText('mid');
    await page.click('button[type=submit]');
    const [[text]] = await calls(page, 'createTicket');
    assert.equal(
      decodeURI(JSON.parse(text).description),
      '<ul><li>one  two</li><li>three</li></ul><ol><li>first</li></ol><p style="text-align: center;">mid</p>',
    );
    await page.close();
  });

  test('text that cannot be URI-encoded ends in "Script Error", not a stuck loader', async () => {
    const { page } = await open();
    await fillTicket(page);
    await page.evaluate(() => {
      const subject = document.querySelector('input[name=subject]');
      subject.value = 'lone \ud800 surrogate';
      subject.dispatchEvent(new Event('input'));
    });
    await page.click('button[type=submit]');
    await page.waitForSelector('.qm-toast');
    assert.deepEqual(await toasts(page), [{ title: 'Error', description: 'Script Error', type: 'error' }]);
    assert.equal(await page.locator('button[type=submit]').count(), 1);
    await page.close();
  });
});

describe('answers and toasts', { concurrency: 4 }, () => {
  const KEPT = { email: 'jane@example.com', subject: 'Printer', editor: 'It jams.' };
  const CLEARED = { email: '', subject: '', editor: '' };
  const cases = [
    { name: 'success', answer: { resolve: SUCCESS }, toast: ['Success', 'Ticket #4711 created', 'success'], fields: CLEARED, shot: 'toast-success' },
    { name: 'failure answer', answer: { resolve: FAILURE }, toast: ['Error', 'Ticket submission failed', 'error'], fields: KEPT, shot: 'toast-error' },
    { name: 'statusCode 500 as text', answer: { resolve: '{"statusCode":"500","message":{"value":"Busy"}}' }, toast: ['Error', 'Busy', 'error'], fields: KEPT },
    { name: 'empty text', answer: { resolve: '' }, toast: ['Error', 'Script Error', 'error'], fields: KEPT, shot: 'toast-script-error' },
    { name: 'plain text', answer: { resolve: 'Unable to parse assetinfo config file' }, toast: ['Error', 'Script Error', 'error'], fields: KEPT },
    { name: 'other plain text', answer: { resolve: 'Cannot fetch the exe location' }, toast: ['Error', 'Script Error', 'error'], fields: KEPT },
    { name: 'JSON null', answer: { resolve: 'null' }, toast: ['Error', 'Script Error', 'error'], fields: KEPT },
    // Fails part-way: the inputs are already emptied, the editor is not.
    { name: 'missing message value', answer: { resolve: '{"statusCode":200}' }, toast: ['Error', 'Script Error', 'error'], fields: { ...CLEARED, editor: 'It jams.' } },
    { name: 'failure without message value', answer: { resolve: '{"statusCode":500,"message":{}}' }, toast: ['Error', 'Script Error', 'error'], fields: KEPT },
    { name: 'rejected call', answer: { reject: 'Error: no such function' }, toast: ['Error', 'Script Error', 'error'], fields: KEPT },
  ];
  for (const c of cases) {
    test(`${c.name}: toast ${c.toast[0]} "${c.toast[1]}"`, async () => {
      // The page's clock stands still, so no toast expires before it is
      // checked and photographed, however slow the machine.
      const { page, errors } = await open({ answers: { createTicket: c.answer }, fakeClock: true });
      await fillTicket(page, KEPT);
      await page.click('button[type=submit]');
      await page.waitForSelector('.qm-toast');
      const [title, description, type] = c.toast;
      assert.deepEqual(await toasts(page), [{ title, description, type }]);
      assert.deepEqual(
        { email: await inputValue(page, 'email'), subject: await inputValue(page, 'subject'), editor: await editorText(page) },
        c.fields,
      );
      assert.equal(await page.locator('button[type=submit]').count(), 1, 'Submit is shown again');
      assert.equal(await page.locator('.qm-loader').count(), 0);
      assert.deepEqual(errors, []);
      if (c.shot) {
        // The picture is taken once the toast has slid in.
        await page.waitForFunction(() =>
          document.getAnimations().every((a) => a.animationName !== 'qm-toast-in' || a.playState === 'finished'));
        await screenshot(page, c.shot);
      }

      // The next submission sends what the form shows.
      await answerWith(page, 'createTicket', 'hold');
      await fillTicket(page, { ...KEPT, description: '' });
      await page.click('button[type=submit]');
      const sent = JSON.parse((await calls(page, 'createTicket'))[1][0]);
      assert.equal(decodeURI(sent.description), c.fields.editor ? '<p>It jams.</p>' : '');
      await page.close();
    });
  }

  test('toast area and toast: width, corner, colours, progress bar, gone after 3000 ms', async () => {
    const { page } = await open({ answers: { createTicket: { resolve: SUCCESS } }, fakeClock: true });
    await fillTicket(page);
    await page.click('button[type=submit]');
    await page.waitForSelector('.qm-toast');
    const look = await page.evaluate(() => {
      const area = document.querySelector('.qm-toasts').getBoundingClientRect();
      const toast = getComputedStyle(document.querySelector('.qm-toast'));
      const progress = getComputedStyle(document.querySelector('.qm-toast-progress'));
      return {
        width: area.width,
        rightGap: innerWidth - area.right,
        bottomGap: innerHeight - area.bottom,
        background: toast.backgroundColor,
        color: toast.color,
        edge: toast.borderLeftColor,
        icon: getComputedStyle(document.querySelector('.qm-toast-icon')).backgroundColor,
        progress: progress.backgroundColor,
        progressDuration: progress.animationDuration,
        close: document.querySelectorAll('.qm-toast .qm-toast-close').length,
      };
    });
    assert.equal(look.width, 320);
    assert.ok(look.rightGap >= 0 && look.rightGap < 30 && look.bottomGap >= 0 && look.bottomGap < 30, JSON.stringify(look));
    assert.deepEqual(
      { ...look, width: undefined, rightGap: undefined, bottomGap: undefined },
      {
        width: undefined,
        rightGap: undefined,
        bottomGap: undefined,
        background: 'rgb(57, 57, 57)',
        color: 'rgb(255, 255, 255)',
        edge: 'rgb(22, 163, 74)',
        icon: 'rgb(22, 163, 74)',
        progress: 'rgb(22, 163, 74)',
        progressDuration: '3s',
        close: 1,
      },
    );
    await page.clock.runFor(2900);
    assert.equal(await page.locator('.qm-toast').count(), 1);
    await page.clock.runFor(200);
    assert.equal(await page.locator('.qm-toast').count(), 0);
    await page.close();
  });

  test('an error toast carries the error colour; its close button removes it at once', async () => {
    const { page } = await open({ answers: { createTicket: { resolve: FAILURE } } });
    await fillTicket(page);
    await page.click('button[type=submit]');
    await page.waitForSelector('.qm-toast');
    const edge = await page.$eval('.qm-toast', (t) => getComputedStyle(t).borderLeftColor);
    assert.equal(edge, 'rgb(225, 29, 72)');
    await page.click('.qm-toast-close');
    assert.equal(await page.locator('.qm-toast').count(), 0);
    await page.close();
  });
});

describe('loading', () => {
  test('the loader replaces Submit while the call is outstanding', async () => {
    const { page } = await open({ answers: { createTicket: 'hold' } });
    await fillTicket(page);
    await screenshot(page, 'ticket-filled');
    await page.click('button[type=submit]');
    const loader = await page.evaluate(() => {
      const button = document.querySelector('.qm-loader');
      const bars = [...button.querySelectorAll('.qm-bar')].map((bar) => getComputedStyle(bar));
      return {
        submit: document.querySelectorAll('button[type=submit]').length,
        opacity: getComputedStyle(button).opacity,
        clickable: getComputedStyle(button).pointerEvents !== 'none',
        bars: bars.map((s) => [s.width, s.backgroundColor, s.animationDuration, s.animationDelay]),
      };
    });
    assert.deepEqual(loader, {
      submit: 0,
      opacity: '0.8',
      clickable: false,
      bars: [
        ['4px', 'rgb(255, 255, 255)', '0.6s', '0s'],
        ['4px', 'rgb(255, 255, 255)', '0.6s', '0.15s'],
        ['4px', 'rgb(255, 255, 255)', '0.6s', '0.3s'],
      ],
    });
    await screenshot(page, 'ticket-loading');
    await settle(page, 'createTicket', { resolve: SUCCESS });
    await page.waitForSelector('button[type=submit]');
    assert.equal(await page.locator('.qm-loader').count(), 0);
    await page.close();
  });
});

describe('toolbar and tab indexes', () => {
  test('after 500 ms the toolbar buttons get 200, 201, ... in order and the first drop-down 9999', async () => {
    const { page } = await open({ fakeClock: true });
    await page.waitForSelector('.ql-toolbar');
    const read = () =>
      page.evaluate(() => ({
        buttons: [...document.querySelectorAll('.ql-toolbar button')].map((b) => [
          b.className + (b.value ? `=${b.value}` : ''),
          b.tabIndex,
        ]),
        picker: document.querySelector('.ql-toolbar .ql-picker-label').tabIndex,
        pickers: [...document.querySelectorAll('.ql-toolbar .ql-picker')].map((p) => p.className.split(' ')[0]),
      }));
    const early = await read();
    assert.ok(early.buttons.every(([, index]) => index < 200) && early.picker !== 9999, JSON.stringify(early));
    await page.clock.runFor(500);
    assert.deepEqual(await read(), {
      buttons: [
        ['ql-header=1', 200],
        ['ql-header=2', 201],
        ['ql-blockquote', 202],
        ['ql-link', 203],
        ['ql-bold', 204],
        ['ql-italic', 205],
        ['ql-underline', 206],
        ['ql-list=ordered', 207],
        ['ql-list=bullet', 208],
        ['ql-clean', 209],
      ],
      picker: 9999,
      pickers: ['ql-align'],
    });
    await page.close();
  });

  test('toolbar buttons and the link box work inside the form without submitting it', async () => {
    const { page } = await open({ answers: { createTicket: 'hold' } });
    await fillTicket(page, { description: '' });
    await page.click('.ql-editor');
    await page.click('.ql-toolbar .ql-bold');
    await page.keyboard.insertText('urgent');
    await page.keyboard.press('Shift+Home');
    await page.click('.ql-toolbar .ql-link');
    await page.fill('.ql-tooltip input[type=text]', 'https://help.example.com');
    await page.press('.ql-tooltip input[type=text]', 'Enter');
    assert.equal(
      await page.$eval('.ql-editor', (e) => e.innerHTML),
      '<p><strong><a href="https://help.example.com" rel="noopener noreferrer" target="_blank">urgent</a></strong></p>',
    );
    assert.deepEqual(await calls(page, 'createTicket'), []);
    await page.close();
  });
});

describe('notification view', () => {
  const notification = (message) =>
    open({ window: NOTIFICATION_WINDOW, answers: { StartType: { resolve: 'systemTray' }, GetMessage: { resolve: message } } });

  test('renders the message as markup, with no buttons and no calls', async () => {
    const { page } = await notification(
      '<h3>Maintenance tonight</h3><p>Please <b>save</b> your work &amp; log off by 22:00:</p>' +
        '<ul><li>close your documents</li><li>leave the machine switched on</li></ul>' +
        '<p>Questions? <a href="https://help.example.com">Help desk</a></p>',
    );
    await page.waitForSelector('.qm-message h3');
    assert.equal(await page.textContent('.qm-message b'), 'save');
    assert.equal(await page.textContent('.qm-message p'), 'Please save your work & log off by 22:00:');
    assert.equal(await page.locator('.qm-message li').count(), 2);
    assert.equal(await page.locator('button').count(), 0);
    assert.deepEqual(await calls(page, 'createTicket'), []);
    await screenshot(page, 'notification');
    await page.close();
  });

  test('a message taller than 88 % of the window scrolls inside its area', async () => {
    const long = Array.from({ length: 40 }, (_, i) => `<p>Line ${i + 1} of the release notes</p>`).join('');
    const { page } = await notification(long);
    await page.waitForSelector('.qm-message p');
    const box = await page.$eval('.qm-message', (area) => ({
      withinWindow: area.getBoundingClientRect().bottom <= innerHeight,
      atMost88: area.clientHeight <= 0.88 * innerHeight && area.clientWidth <= 0.88 * innerWidth,
      scrolls: area.scrollHeight > area.clientHeight,
      overflow: getComputedStyle(area).overflowY,
    }));
    assert.deepEqual(box, { withinWindow: true, atMost88: true, scrolls: true, overflow: 'auto' });
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true);
    await screenshot(page, 'notification-long');
    await page.close();
  });

  test('a button in a message submits nothing and keeps the page', async () => {
    const { page, errors } = await notification('<p>Reboot tonight <button id="ok">OK</button></p>');
    await page.waitForSelector('#ok');
    await page.evaluate(() => {
      window.__kept = 1;
    });
    await page.click('#ok');
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.__kept), 1);
    assert.equal(await page.locator('.qm-message #ok').count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('markup that would run script is shown without it', async () => {
    const { page, errors } = await notification(
      '<p id="kept" style="color: rgb(1, 2, 3)">Hi</p><img src="data:," onerror="window.__ran = 1">' +
        '<script>window.__ran = 2</script><a href=" javascript:window.__ran = 3">link</a>' +
        '<iframe srcdoc="<script>parent.__ran = 4</script>"></iframe><svg><a href="javascript:window.__ran=5"><text>t</text></a></svg>',
    );
    await page.waitForSelector('#kept');
    // The image's load has failed (its error event came) before anything is
    // checked, so a handler left on it would have run by then.
    await page.$eval('.qm-message img', (img) =>
      img.complete ? null : new Promise((resolve) => img.addEventListener('error', resolve, { once: true })));
    await page.click('.qm-message a');
    await rendered(page);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.$eval('#kept', (p) => getComputedStyle(p).color), 'rgb(1, 2, 3)');
    assert.equal(await page.locator('.qm-message img').count(), 1);
    assert.equal(await page.locator('.qm-message script, .qm-message iframe').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('look', () => {
  // Computed values in the 550 x 550 ticket window.
  const cases = [
    ['body', 'overflow', 'hidden'],
    ['body', 'backgroundColor', 'rgb(255, 255, 255)'],
    ['.qm-form', 'borderRadius', '10px'],
    ['.qm-form', 'color', 'rgb(102, 102, 102)'],
    ['.qm-form', 'height', '550px'],
    ['.qm-header', 'borderBottom', '1px solid rgb(224, 223, 223)'],
    ['.qm-header', 'padding', '10px 0px'],
    ['.qm-heading', 'height', '24px'],
    ['.qm-heading', 'fontWeight', '600'],
    ['.qm-heading', 'color', 'rgba(0, 0, 0, 0.8)'],
    ['.qm-heading', 'margin', '0px'],
    ['.qm-heading', 'paddingLeft', '20px'],
    ['.qm-buttons', 'padding', '10px'],
    ['button[type=submit]', 'height', '40px'],
    ['button[type=submit]', 'color', 'rgb(255, 255, 255)'],
    ['button[type=submit]', 'fontSize', '14px'],
    ['button[type=submit]', 'backgroundImage', 'linear-gradient(rgb(14, 15, 22), rgb(6, 7, 10))'],
    ['button[type=submit]', 'borderColor', 'rgb(0, 0, 0)'],
    ['button[type=submit]', 'borderRadius', '5px'],
    ['button[type=submit]', 'padding', '0px 20px'],
    ['.qm-body', 'padding', '20px'],
    ['.qm-field', 'minHeight', '40px'],
    ['input[name=email]', 'width', '484px'],
    ['input[name=subject]', 'width', '484px'],
    ['input[name=subject]', 'borderStyle', 'none'],
    ['input[name=subject]', 'margin', '5px'],
    ['input[name=subject]', 'padding', '10px'],
    ['input[name=subject]', 'borderRadius', '5px'],
    ['input[name=subject]', 'fontSize', '14px'],
    ['.qm-field-description', 'height', '306px'],
    ['.ql-container', 'height', '290px'],
    ['.ql-container', 'borderTopStyle', 'none'],
    ['.ql-container', 'fontSize', '14px'],
    ['.ql-container', 'color', 'rgb(0, 0, 0)'],
  ];
  test('computed styles of the ticket view', async () => {
    const { page } = await open();
    await page.waitForSelector('.ql-toolbar');
    const actual = await page.evaluate(
      (rows) => rows.map(([selector, property]) => [selector, property, getComputedStyle(document.querySelector(selector))[property]]),
      cases,
    );
    assert.deepEqual(actual, cases);
    await page.focus('input[name=subject]');
    assert.equal(await page.$eval('input[name=subject]', (i) => getComputedStyle(i).outlineStyle), 'none');
    const below = await page.evaluate(
      () => document.querySelector('.ql-toolbar').getBoundingClientRect().top >= document.querySelector('.ql-container').getBoundingClientRect().bottom,
    );
    assert.equal(below, true, 'the toolbar sits below the editing area');
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), true, 'nothing sticks out sideways');
    await screenshot(page, 'ticket-empty');
    await page.close();
  });
});
