// Real-browser checks of the item pages, the e-book reader, search and the
// contact page's signer form: Debian's chromium driven by playwright-core.
// Screenshots at phone and desktop widths land in build/screenshots/.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSite } = require('./lib/site');
const { findChromium, launch } = require('./lib/browser');
const { hostileEvents } = require('./lib/hostile');

const chromiumPath = findChromium();
const skip = chromiumPath ? false : 'chromium is not installed';
const shotDir = path.join(__dirname, '..', 'build', 'screenshots');
const WIDTHS = { phone: { width: 390, height: 844 }, desktop: { width: 1280, height: 900 } };
const PAGES = ['/blog/launch-notes', '/articles/field-notes', '/ebooks/field-guide', '/search?q=relay', '/search'];

// A long article whose outline gets the "On this page" contents.
function extend(templates) {
  const body = ['# Field Notes', ''];
  for (const h of ['Morning', 'Noon', 'Evening', 'Night']) body.push(`## ${h}`, '', 'Wind and weather. '.repeat(120), '');
  templates.push({ signer: 'main', kind: 30023, created_at: Math.floor(Date.now() / 1000) - 600,
    tags: [['d', 'field-notes'], ['title', 'Field Notes']], content: body.join('\n') });
  return templates;
}

function extendAll(templates, authors) {
  return extend(templates).concat(hostileEvents(authors, templates));
}

let siteRun;
let browser;

before(async () => {
  if (skip) return;
  siteRun = await startSite({ extend: extendAll, readyPaths: ['/search-index.json'] });
  browser = await launch(chromiumPath);
  fs.mkdirSync(shotDir, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (siteRun) await siteRun.stop();
});

async function open(url, viewport = WIDTHS.desktop, init) {
  const context = await browser.newContext({ viewport });
  if (init) await init(context);
  const page = await context.newPage();
  const events = { console: [], errors: [] };
  page.on('console', (m) => events.console.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => events.errors.push(e.message));
  events.dialogs = [];
  page.on('dialog', async (d) => { events.dialogs.push(d.message()); await d.dismiss(); });
  const response = await page.goto(siteRun.base + url, { waitUntil: 'load' });
  return { context, page, response, events };
}

test('the new pages load cleanly at phone and desktop widths', { skip }, async () => {
  for (const [name, viewport] of Object.entries(WIDTHS)) {
    for (const url of PAGES) {
      const { context, page, response, events } = await open(url, viewport);
      assert.equal(response.status(), 200, url);
      assert.deepEqual(events.errors, [], `${url}: page errors`);
      assert.deepEqual(events.console.filter((c) => c.startsWith('error')), [], `${url}: console errors`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 1, `${url} at ${name}: horizontal overflow of ${overflow}px`);
      const file = url.replace(/[/?=]/g, '_') + `-${name}.png`;
      await page.screenshot({ path: path.join(shotDir, file), fullPage: true });
      await context.close();
    }
  }
});

test('"On this page" stays in view on wide screens and is left out on phones', { skip }, async () => {
  const wide = await open('/articles/field-notes', WIDTHS.desktop);
  const toc = wide.page.locator('.outline-aside .on-this-page');
  assert.equal(await toc.isVisible(), true);
  await wide.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight / 2));
  const box = await toc.boundingBox();
  assert.ok(box && box.y >= 0 && box.y < 200, `sticky contents at y=${box && box.y}`);
  await wide.page.locator('.on-this-page a', { hasText: 'Evening' }).click();
  assert.equal(new URL(wide.page.url()).hash.length > 1, true);
  await wide.context.close();
  const phone = await open('/articles/field-notes', WIDTHS.phone);
  assert.equal(await phone.page.locator('.outline-aside .on-this-page').isVisible(), false);
  await phone.context.close();
});

test('the e-book reader moves between chapters with previous and next', { skip }, async () => {
  const { context, page } = await open('/ebooks');
  await page.locator('#ebook-field-guide').getByRole('link', { name: 'Read on this site' }).click();
  await page.waitForLoadState('load');
  assert.equal(new URL(page.url()).pathname, '/ebooks/field-guide');
  const first = page.locator('.chapter-pager a[rel="next"]').first();
  const target = await first.getAttribute('href');
  await first.click();
  assert.equal(new URL(page.url()).hash, target);
  assert.equal(await page.locator(`${target} .prose`).isVisible(), true);
  await context.close();
});

test('search shows results while typing, and the plain form works without script', { skip }, async () => {
  const { context, page, events } = await open('/search');
  await page.fill('#search-q', 'relay');
  await page.locator('#search-results .search-hits li').first().waitFor();
  assert.ok(await page.locator('#search-results .search-hits li').count() > 0);
  assert.match(page.url(), /\/search\?q=relay$/);
  await page.fill('#search-q', 'zzzznothing');
  await page.locator('#search-results .search-count.empty').waitFor();
  assert.deepEqual(events.errors, []);
  await context.close();

  const noScript = await browser.newContext({ javaScriptEnabled: false });
  const p = await noScript.newPage();
  await p.goto(siteRun.base + '/search');
  await p.fill('#search-q', 'markdown');
  await Promise.all([p.waitForNavigation(), p.press('#search-q', 'Enter')]);
  assert.match(await p.locator('#search-results').innerText(), /Markdown on Nostr/);
  await noScript.close();
});

test('a NIP-07 signer found after load enables the second form without moving the page', { skip }, async () => {
  const { context, page } = await open('/contact', WIDTHS.desktop, async (ctx) => {
    await ctx.addInitScript(() => {
      window.__shift = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (!e.hadRecentInput) window.__shift += e.value;
      }).observe({ type: 'layout-shift', buffered: true });
      // The extension arrives a little after the page.
      setTimeout(() => { window.nostr = { getPublicKey: async () => '', signEvent: async (e) => e }; }, 400);
    });
  });
  const before = await page.locator('#nostr-signer').boundingBox();
  await page.locator('#nostr-fields:not([disabled])').waitFor({ state: 'attached', timeout: 10000 });
  const after = await page.locator('#nostr-signer').boundingBox();
  assert.deepEqual(after, before);
  assert.equal(await page.evaluate(() => window.__shift), 0);
  await context.close();
});

test('hostile events run no script on item pages, in the reader or in search results', { skip }, async () => {
  const urls = new Set(['/search?q=xss', '/search?q=%3Cscript%3E']);
  for (const listing of ['/blog', '/articles', '/ebooks']) {
    const { context, page } = await open(listing);
    for (const a of await page.locator(`main a[href^="${listing}/"]`).all()) urls.add(await a.getAttribute('href'));
    await context.close();
  }
  assert.ok([...urls].some((u) => u.startsWith('/blog/hostile-section')), [...urls].join(' '));
  for (const url of urls) {
    const { context, page, events } = await open(url);
    await page.mouse.move(10, 10);
    await page.waitForTimeout(200);
    assert.deepEqual(events.dialogs, [], `${url}: dialogs`);
    assert.deepEqual(events.console.filter((c) => /XSS/.test(c)), [], `${url}: console`);
    assert.deepEqual(events.errors, [], `${url}: page errors`);
    await context.close();
  }
  // Results drawn by the script from the index are text too.
  const { context, page, events } = await open('/search');
  await page.fill('#search-q', 'xss script');
  await page.locator('#search-results .search-count').waitFor();
  await page.waitForTimeout(200);
  assert.deepEqual(events.dialogs, []);
  assert.equal(await page.locator('#search-results script, #search-results img').count(), 0);
  await context.close();
});
