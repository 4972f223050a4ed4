// Script-injection vectors in every kind of content, in the real browser:
// no dialog, no script, no Content-Security-Policy violation, on every page
// that shows the content, while the visitor tabs through and hovers over it.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSite } = require('./lib/site');
const { xssEvents } = require('./lib/xss');
const { findChromium, launch, openPage } = require('./lib/browser');

const chromiumPath = findChromium();
const skip = chromiumPath ? false : 'chromium is not installed';
const PAGES = ['/wiki/xss-corpus', '/blog', '/articles', '/wiki/', '/'];

let siteRun;
let browser;

before(async () => {
  if (skip) return;
  siteRun = await startSite({
    extend: (templates, authors) => xssEvents(authors, templates),
    readyPaths: ['/feed', '/wiki/xss-corpus'],
  });
  browser = await launch(chromiumPath);
});

after(async () => {
  if (browser) await browser.close();
  if (siteRun) await siteRun.stop();
});

test('no vector runs script, raises a dialog or trips the policy', { skip }, async () => {
  for (const url of PAGES) {
    const { context, page, events } = await openPage(browser, siteRun.base + url);
    // Focus every focusable element in turn and hover over everything in the content.
    for (let i = 0; i < 60; i++) await page.keyboard.press('Tab');
    for (const el of await page.locator('.prose a, .prose img, .prose details, .prose div, .prose p').all()) {
      await el.hover({ timeout: 500, force: true }).catch(() => {});
    }
    await page.waitForTimeout(200);
    const state = await page.evaluate(() => ({
      xss: window.__xss,
      violations: window.__cspViolations,
      mains: document.querySelectorAll('[id="main"]').length,
      fakeNotices: document.querySelectorAll('.prose .notice, .prose .notice-error').length,
      hrefs: [...document.querySelectorAll('.prose [href], .prose [src], .prose [action], .prose [formaction], .prose [srcset]')]
        .map((e) => e.getAttribute('href') || e.getAttribute('src') || e.getAttribute('action') || e.getAttribute('formaction') || e.getAttribute('srcset')),
      foreign: document.querySelectorAll('.prose svg, .prose math, .prose iframe, .prose object, .prose embed, .prose form, .prose base, .prose meta, .prose script').length,
      handlers: [...document.querySelectorAll('.prose *')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
    }));
    assert.deepEqual(events.dialogs, [], `${url}: dialogs`);
    assert.equal(state.xss, undefined, `${url}: script ran`);
    assert.deepEqual(state.violations, [], `${url}: CSP violations`);
    assert.deepEqual(events.errors, [], `${url}: page errors`);
    assert.equal(state.mains, 1, `${url}: one element with the id main`);
    assert.equal(state.fakeNotices, 0, `${url}: content imitating a notice`);
    assert.equal(state.foreign, 0, `${url}: active elements`);
    assert.deepEqual(state.handlers, [], `${url}: event handler attributes`);
    for (const h of state.hrefs) {
      assert.doesNotMatch(h.replace(/[\s\u0000-\u001f]/g, '').toLowerCase(), /^(javascript|vbscript|data:(?!image\/(png|jpeg|gif|webp)))/, `${url}: ${h}`);
    }
    await context.close();
  }
});

test('the role that tried to become a handler is an ordinary link', { skip }, async () => {
  for (const url of ['/wiki/xss-corpus', '/blog']) {
    const { context, page } = await openPage(browser, siteRun.base + url);
    const link = page.locator('main a', { hasText: 'the docs' }).first();
    assert.deepEqual(await link.evaluate((a) => [...a.attributes].map((x) => `${x.name}=${x.value}`)),
      ['href=https://e.example/docs?rel=', 'target=_blank', 'rel=noopener noreferrer'], url);
    await context.close();
  }
});
