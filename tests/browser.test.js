// Real-browser tests: Debian's chromium driven by playwright-core against a
// seeded site. Screenshots of every page at phone and desktop widths land in
// build/screenshots/.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const WebSocket = require('ws');
const { startSite } = require('./lib/site');
const { hostileEvents } = require('./lib/hostile');
const { findChromium, launch, openPage } = require('./lib/browser');

const chromiumPath = findChromium();
const skip = chromiumPath ? false : 'chromium is not installed';
const shotDir = path.join(__dirname, '..', 'build', 'screenshots');
const PAGES = ['/', '/wiki/', '/wiki/welcome-to-the-wiki', '/wiki/tables-and-lists', '/blog', '/articles', '/ebooks', '/feed', '/contact', '/no-such-page'];
const WIDTHS = { phone: { width: 390, height: 844 }, desktop: { width: 1280, height: 900 } };

let siteRun;
let browser;

before(async () => {
  if (skip) return;
  siteRun = await startSite({
    extend: (templates, authors) => templates.concat(hostileEvents(authors, templates)),
    readyPaths: ['/feed', '/wiki/hostile-page'],
  });
  browser = await launch(chromiumPath);
  fs.mkdirSync(shotDir, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (siteRun) await siteRun.stop();
});

// Opens a page and records console output, page errors, dialogs and CSP violations.
function open(url, viewport, init) {
  return openPage(browser, siteRun.base + url, { viewport, init });
}

test('every page loads without console errors or CSP violations, at phone and desktop widths', { skip }, async () => {
  for (const [name, viewport] of Object.entries(WIDTHS)) {
    for (const url of PAGES) {
      const { context, page, response, events, violations } = await open(url, viewport);
      assert.equal(response.status(), url === '/no-such-page' ? 404 : 200, url);
      assert.deepEqual(await violations(), [], `${url}: CSP violations`);
      assert.deepEqual(events.errors, [], `${url}: page errors`);
      // Resource failures are judged by their responses: only the missing page itself
      // and the hostile fixtures' made-up relative images may fail, never our own files.
      const consoleErrors = events.console.filter((c) => c.startsWith('error') && !c.includes('Failed to load resource'));
      assert.deepEqual(consoleErrors, [], `${url}: console errors (CSP violations included)`);
      const failed = events.failed.filter((f) => f.what !== '404 /no-such-page' && !(f.type === 'image' && !f.what.includes('/static/')));
      assert.deepEqual(failed, [], `${url}: failed requests`);
      const file = (url.replace(/\//g, '_') || '_') + `-${name}.png`;
      await page.screenshot({ path: path.join(shotDir, file), fullPage: true });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 1, `${url} at ${name}: horizontal overflow of ${overflow}px`);
      await context.close();
    }
  }
});

test('navigation from the landing page reaches every section', { skip }, async () => {
  const { context, page } = await open('/');
  for (const [label, expected] of [['Wiki', '/wiki/'], ['Blog', '/blog'], ['Articles', '/articles'], ['E-Books', '/ebooks'], ['Feed', '/feed'], ['Contact', '/contact']]) {
    await page.goto(siteRun.base + '/');
    await page.locator('nav[aria-label="Main"]').getByRole('link', { name: label, exact: true }).click();
    await page.waitForLoadState('load');
    assert.equal(new URL(page.url()).pathname, expected, label);
    assert.equal((await page.locator('h1').count()) > 0, true, `${label} has a heading`);
  }
  await context.close();
});

test('wiki navigation moves between articles', { skip }, async () => {
  const { context, page } = await open('/wiki/');
  await page.locator('main').getByRole('link', { name: 'Glossary' }).first().click();
  await page.waitForLoadState('load');
  assert.equal(new URL(page.url()).pathname, '/wiki/glossary');
  assert.match(await page.locator('main').innerText(), /A signed JSON object/);
  // The article page carries the whole wiki navigation.
  await page.getByRole('link', { name: 'Code Samples' }).first().click();
  await page.waitForLoadState('load');
  assert.equal(new URL(page.url()).pathname, '/wiki/code-samples');
  await context.close();
});

test('the contact form posts and shows the event id', { skip }, async () => {
  const { context, page, violations } = await open('/contact');
  await page.fill('#subject', 'Browser test');
  await page.fill('#content', 'Hello from the browser test.');
  await page.fill('#labels', 'test, browser');
  await Promise.all([page.waitForNavigation(), page.click('form[action="/contact"] button[type="submit"]')]);
  const notice = await page.locator('.notice-success').innerText();
  assert.match(notice, /[0-9a-f]{64}/);
  assert.deepEqual(await violations(), [], 'CSP violations after posting');
  await context.close();
});

function relayHas(url, id) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    let found = false;
    ws.on('open', () => ws.send(JSON.stringify(['REQ', 'q', { ids: [id] }])));
    ws.on('message', (d) => {
      const m = JSON.parse(d.toString());
      if (m[0] === 'EVENT') found = true;
      if (m[0] === 'EOSE') { ws.close(); resolve(found); }
    });
    ws.on('error', reject);
  });
}

test('a message signed by the browser signer reaches the contact relays', { skip }, async () => {
  const { finalizeEvent, getPublicKey, generateSecretKey } = require('nostr-tools/pure');
  const sk = generateSecretKey();
  const { context, page, events, violations } = await open('/contact', WIDTHS.desktop, async (ctx) => {
    await ctx.exposeBinding('__testSign', (_source, e) => finalizeEvent(e, sk));
    await ctx.addInitScript((pk) => {
      window.nostr = { getPublicKey: async () => pk, signEvent: async (e) => window.__testSign(e) };
    }, getPublicKey(sk));
  });
  await page.locator('#nostr-signer').waitFor({ state: 'visible' });
  await page.fill('#nostr-message', 'Signed in the browser.');
  await page.click('#nostr-form button[type="submit"]');
  await page.locator('#nostr-status.is-success').waitFor({ timeout: 15000 });
  const status = await page.locator('#nostr-status').innerText();
  const id = /([0-9a-f]{64})/.exec(status)[1];
  assert.equal(await relayHas(siteRun.relay.url, id), true);
  assert.deepEqual(events.errors, []);
  assert.deepEqual(await violations(), [], 'CSP violations on the signing path');
  await context.close();
});

test('hostile content runs no script in the browser', { skip }, async () => {
  for (const url of ['/wiki/hostile-page', '/wiki/', '/blog', '/articles', '/feed', '/ebooks', '/']) {
    const { context, page, events } = await open(url);
    // Give timers and lazy handlers a moment to fire.
    await page.mouse.move(10, 10);
    await page.waitForTimeout(300);
    for (const a of await page.locator('main a').all()) {
      const href = (await a.getAttribute('href')) || '';
      assert.doesNotMatch(href.replace(/[\s\u0000-\u001f]/g, '').toLowerCase(), /^(javascript|vbscript|data):/, `${url}: ${href}`);
    }
    assert.deepEqual(events.dialogs, [], `${url}: dialogs`);
    assert.deepEqual(events.console.filter((c) => /XSS/.test(c)), [], `${url}: console`);
    assert.deepEqual(events.errors, [], `${url}: page errors`);
    await context.close();
  }
});
