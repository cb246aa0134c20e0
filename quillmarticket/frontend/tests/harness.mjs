// Opens the bundled page in Debian's Chromium (driven by playwright-core,
// which never downloads a browser of its own) with a mocked window.backend.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// The build keeps node_modules in its own tree and says where; a developer
// who ran npm ci beside the sources needs no setting.
const nodeModules = process.env.QM_NODE_MODULES ?? path.join(here, '..', 'node_modules');
const require = createRequire(path.join(nodeModules, 'resolve-from-here.js'));
const { chromium } = require('playwright-core');

const bundleDir = process.env.QM_PAGE_BUNDLE ?? path.join(here, '..', 'dist');
const script = fs.readFileSync(path.join(bundleDir, 'page.js'), 'utf8');
const style = fs.readFileSync(path.join(bundleDir, 'page.css'), 'utf8');
export const screenshotDir = process.env.QM_SCREENSHOTS ?? path.join(os.tmpdir(), 'qm-page-screenshots');

export const TICKET_WINDOW = { width: 550, height: 550 };
export const NOTIFICATION_WINDOW = { width: 350, height: 350 };

// What the window program hands the page before the script runs: an empty
// UTF-8 document, our style sheet, then the bridge.
const EMPTY_DOCUMENT = '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body></body></html>';

// Each test page gets a context of its own (its own storage and its own
// clock). Playwright starts the browser with a new, empty profile folder
// (--user-data-dir) of its own and removes it on close.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.QM_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    newContext: (options) => browser.newContext(options),
    close: () => browser.close(),
  };
}

// Installed in the page: every native operation records its call and answers
// as the test asked. An answer is {resolve: value}, {reject: reason} or
// 'hold', which keeps the promise pending until settle() is called.
function installBackend(answers) {
  window.__calls = [];
  window.__held = {};
  window.__answers = answers;
  const reply = (name, ...args) => {
    window.__calls.push({ name, args });
    const answer = window.__answers[name] ?? { resolve: '' };
    return new Promise((resolve, reject) => {
      if (answer === 'hold') window.__held[name] = { resolve, reject };
      else if ('reject' in answer) reject(answer.reject);
      else resolve(answer.resolve);
    });
  };
  window.backend = {
    startType: {
      StartType: () => reply('StartType'),
      GetLabel: () => reply('GetLabel'),
      GetMessage: () => reply('GetMessage'),
      CloseWindow: () => reply('CloseWindow'),
    },
    createTicket: (text) => reply('createTicket', text),
  };
}

// Opens the page. answers: per operation, as installBackend takes them.
// fakeClock: the page's timers run only when the test moves the clock.
// The page closes with its context.
export async function openPage(browser, { answers = {}, window = TICKET_WINDOW, fakeClock = false } = {}) {
  const context = await browser.newContext({ viewport: window });
  const page = await context.newPage();
  page.on('close', () => context.close().catch(() => {}));
  const console = [];
  page.on('console', (message) => console.push(message.text()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  if (fakeClock) await page.clock.install({ time: 0 });
  await page.setContent(EMPTY_DOCUMENT);
  // From here on the page's time moves only when the test moves it. Until
  // the pause the clock runs in real time, so the pause lies far enough ahead
  // that a slow start on a loaded machine cannot have passed it.
  if (fakeClock) await page.clock.pauseAt(600_000);
  await page.addStyleTag({ content: style });
  await page.evaluate(installBackend, { StartType: { resolve: 'ticket' }, GetLabel: { resolve: 'Quillmar' }, ...answers });
  await page.addScriptTag({ content: script });
  return { page, console, errors };
}

export async function settle(page, name, outcome) {
  await page.evaluate(([n, o]) => {
    const held = window.__held[n];
    delete window.__held[n];
    if ('reject' in o) held.reject(o.reject);
    else held.resolve(o.resolve);
  }, [name, outcome]);
}

export function calls(page, name) {
  return page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);
}

// Changes how an operation answers from now on.
export function answerWith(page, name, answer) {
  return page.evaluate(([n, a]) => {
    window.__answers[n] = a;
  }, [name, answer]);
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}
