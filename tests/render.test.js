// Technical articles as a reader meets them in the real browser: code and
// prose exactly as written, links and ids that work, listing pages that keep
// their bodies apart, valid HTML (html-validate) and no accessibility
// violations (axe-core) on every page type, at phone and desktop widths.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startSite } = require('./lib/site');
const { articleEvents, wikiArticles, blogSections, longformArticles } = require('./lib/articles');
const { findChromium, launch, openPage } = require('./lib/browser');

const chromiumPath = findChromium();
const skip = chromiumPath ? false : 'chromium is not installed';
const PAGE_TYPES = ['/', '/wiki/', '/wiki/shell-configuration', '/wiki/code-samples', '/blog', '/articles', '/ebooks', '/feed', '/contact', '/no-such-page'];
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 900 };

let siteRun;
let browser;

before(async () => {
  if (skip) return;
  siteRun = await startSite({
    extend: (templates, authors) => articleEvents(authors, templates),
    readyPaths: ['/feed', '/wiki/shell-configuration'],
    viewer: true,
  });
  browser = await launch(chromiumPath);
});

after(async () => {
  if (browser) await browser.close();
  if (siteRun) await siteRun.stop();
});

const open = (url, viewport = DESKTOP) => openPage(browser, siteRun.base + url, { viewport });

test('code and prose reach the page exactly as written', { skip }, async () => {
  const cases = [
    ...wikiArticles().map((a) => ({ url: `/wiki/${a.d}`, expect: a.expect })),
    { url: '/blog', expect: { code: blogSections().flatMap((s) => s.expect.code), text: blogSections().flatMap((s) => s.expect.text) } },
    { url: '/articles', expect: { code: longformArticles().flatMap((a) => a.expect.code), text: longformArticles().flatMap((a) => a.expect.text) } },
  ];
  for (const { url, expect } of cases) {
    const { context, page } = await open(url);
    const listings = await page.locator('.prose pre').evaluateAll((els) => els.map((e) => e.textContent.replace(/\n$/, '')));
    for (const code of expect.code) assert.ok(listings.includes(code), `${url}: listing not found as written:\n${code}\n--- listings ---\n${listings.join('\n---\n')}`);
    const text = (await page.locator('.prose').evaluateAll((els) => els.map((e) => e.textContent))).join('\n');
    for (const t of expect.text) assert.ok(text.includes(t), `${url}: text not found as written: ${t}`);
    await context.close();
  }
});

test('links and anchors work: site articles, the viewer, cross references', { skip }, async () => {
  const { context, page } = await open('/wiki/shell-configuration');
  const href = (name) => page.locator('.prose a', { hasText: name }).first().getAttribute('href');
  assert.equal(await href('Code Samples'), '/wiki/code-samples');
  assert.equal(await href('No Such Page'), `${siteRun.viewer}/events?d=no-such-page`);
  // The cross reference lands on its anchor, and an inline code sample stays code.
  const xref = await href('Usage');
  assert.equal(await page.evaluate((h) => !!document.getElementById(h.slice(1)), xref), true, xref);
  assert.equal(await page.locator('.prose code', { hasText: '[[ -f config.yaml ]]' }).count() > 0, true);
  await page.locator('.prose a', { hasText: 'Code Samples' }).first().click();
  await page.waitForLoadState('load');
  assert.equal(new URL(page.url()).pathname, '/wiki/code-samples');
  await context.close();
});

test('links to the event viewer resolve on the demo site', { skip }, async () => {
  const checked = [];
  for (const url of ['/feed', '/ebooks', '/wiki/nostr-addresses']) {
    const html = await (await fetch(siteRun.base + url)).text();
    const links = [...html.matchAll(/href="([^"]+)"/g)].map((m) => m[1].replace(/&amp;/g, '&')).filter((h) => h.startsWith(siteRun.viewer));
    assert.ok(links.length > 0, `${url} links to the viewer`);
    for (const link of links) {
      const res = await fetch(link);
      assert.equal(res.status, 200, link);
      checked.push(link);
    }
  }
  assert.ok(checked.some((l) => l.includes('events?id=nevent1')) && checked.some((l) => l.includes('events?id=naddr1')), checked.join('\n'));
});

test('listing pages keep bodies apart and do not repeat titles or one-entry contents', { skip }, async () => {
  for (const url of ['/blog', '/articles']) {
    const { context, page } = await open(url);
    const state = await page.evaluate(() => {
      const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
      // Every fragment link in a body lands inside the same body.
      const stray = [...document.querySelectorAll('article.entry .prose a[href^="#"]')].filter((a) => {
        const target = document.getElementById(decodeURIComponent(a.getAttribute('href').slice(1)));
        return !target || target.closest('article.entry') !== a.closest('article.entry');
      }).map((a) => a.getAttribute('href'));
      const repeated = [...document.querySelectorAll('article.entry')].filter((art) => {
        const title = art.querySelector('header h2').textContent.trim().toLowerCase();
        const first = art.querySelector('.prose :is(h1, h2, h3, h4, h5, h6)');
        return first && first.textContent.trim().toLowerCase() === title;
      }).length;
      const shortTocs = [...document.querySelectorAll('.prose .toc')].filter((t) => t.querySelectorAll('li').length < 2).length;
      return { duplicates: ids.filter((id, i) => ids.indexOf(id) !== i), stray, repeated, shortTocs };
    });
    assert.deepEqual(state, { duplicates: [], stray: [], repeated: 0, shortTocs: 0 }, url);
    await context.close();
  }
  // The footnote of the second section is its own.
  const { context, page } = await open('/blog');
  const section = page.locator('article.entry', { hasText: 'Release Notes 1.0' });
  await section.locator('a.footnote').first().click();
  const target = await page.evaluate(() => document.getElementById(location.hash.slice(1))?.textContent || '');
  assert.match(target, /Measured on the demo relay/);
  await context.close();
});

test('every page type is valid HTML', { skip }, async () => {
  const { HtmlValidate } = require('html-validate');
  const validator = new HtmlValidate({ extends: ['html-validate:standard'] });
  for (const url of PAGE_TYPES) {
    const html = await (await fetch(siteRun.base + url)).text();
    const report = await validator.validateString(html, url);
    const messages = report.results.flatMap((r) => r.messages.map((m) => `${m.line}:${m.column} ${m.ruleId} ${m.message}`));
    assert.deepEqual(messages, [], url);
  }
});

test('axe finds no accessibility violations on any page type', { skip }, async () => {
  const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  for (const viewport of [PHONE, DESKTOP]) {
    for (const url of PAGE_TYPES) {
      const { context, page } = await open(url, viewport);
      // Evaluated through the DevTools protocol, so the page's policy stays as served.
      await page.evaluate(axeSource);
      const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
      const found = result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.html.slice(0, 100)).join(' | ')}`);
      assert.deepEqual(found, [], `${url} at ${viewport.width}px`);
      await context.close();
    }
  }
});

test('wide content scrolls in its box, words stay whole, markers and glyphs show', { skip }, async () => {
  const { context, page } = await open('/wiki/shell-configuration', PHONE);
  const state = await page.evaluate(() => {
    const wordsCut = [];
    for (const cell of document.querySelectorAll('.prose td, .prose th, .prose td.icon')) {
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (const m of n.data.matchAll(/\S+/g)) {
          const r = document.createRange();
          r.setStart(n, m.index);
          r.setEnd(n, m.index + m[0].length);
          const lines = new Set([...r.getClientRects()].map((x) => Math.round(x.top)));
          if (lines.size > 1) wordsCut.push(m[0]);
        }
      }
    }
    const table = document.querySelector('.prose table.tableblock:not(.admonitionblock table)');
    const labels = [...document.querySelectorAll('.prose .admonitionblock td.icon i')].map((i) => {
      const style = getComputedStyle(i);
      return { label: getComputedStyle(i, '::before').content, oneLine: i.getBoundingClientRect().height < 2 * parseFloat(style.fontSize) };
    });
    const glyph = (sel) => getComputedStyle(document.querySelector(sel), '::before').content;
    const external = [...document.querySelectorAll('.prose a[target="_blank"]')].map((a) => getComputedStyle(a, '::after').content);
    return {
      wordsCut,
      tableScrolls: table.scrollWidth > table.clientWidth,
      pageOverflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      labels,
      done: glyph('.prose .checklist .fa-check-square-o'),
      open: glyph('.prose .checklist .fa-square-o'),
      icon: glyph('.prose span.icon > i'),
      external,
    };
  });
  assert.deepEqual(state.wordsCut, []);
  assert.equal(state.tableScrolls, true, 'the wide table scrolls inside its box');
  assert.ok(state.pageOverflow <= 1, `page overflows by ${state.pageOverflow}px`);
  assert.deepEqual(state.labels.map((l) => l.label), ['"Note"', '"Important"']);
  assert.ok(state.labels.every((l) => l.oneLine), 'admonition labels on one line');
  for (const [name, v] of [['done', state.done], ['open', state.open], ['icon', state.icon]]) assert.notEqual(v, 'none', name);
  assert.notEqual(state.done, state.open, 'done and open items look different');

  // Listings take the keyboard focus and scroll with the arrow keys.
  let focused = null;
  for (let i = 0; i < 80 && !focused; i++) {
    await page.keyboard.press('Tab');
    focused = await page.evaluate(() => (document.activeElement.matches('.prose pre') && document.activeElement.scrollWidth > document.activeElement.clientWidth ? document.activeElement.textContent.slice(0, 20) : null));
  }
  assert.ok(focused, 'a wide listing is reachable with Tab');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
  // Keyboard scrolling may be animated. (Polled from here: waitForFunction's own
  // polling evaluates a string in the page, which the site's policy refuses.)
  const scrollBy = Date.now() + 5000;
  while (!(await page.evaluate(() => document.activeElement.scrollLeft > 0))) {
    assert.ok(Date.now() < scrollBy, 'the listing scrolls with the arrow keys');
    await new Promise((r) => setTimeout(r, 50));
  }
  await context.close();

  // External links carry a visible marker.
  const links = await open('/wiki/linking-pages');
  const marker = await links.page.locator('.prose a[target="_blank"]', { hasText: 'Asciidoctor' }).evaluate((a) => getComputedStyle(a, '::after').content);
  assert.notEqual(marker, 'none');
  await links.context.close();
});
