// Black-box: the pages each item gets of its own, the e-book reader, the
// sitemap and robots.txt, the Atom feeds and search, through the built server
// against the test relay seeded with the demo site (plus a few events below).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Readable } = require('node:stream');
const FeedParser = require('feedparser');
const { startSite } = require('./lib/site');

const SEARCH_WORD = 'zephyrine';

// A long article with headings and a publication date, and a second author's
// article that shares a d tag with one of the demo's.
function extend(templates) {
  const t = Math.floor(Date.now() / 1000) - 3600;
  const body = ['# Field Notes', '', `Words about ${SEARCH_WORD} winds.`, ''];
  for (const h of ['Morning', 'Noon', 'Evening']) body.push(`## ${h}`, '', 'lorem ipsum '.repeat(150), '');
  templates.push({ signer: 'main', kind: 30023, created_at: t,
    tags: [['d', 'field-notes'], ['title', 'Field Notes'], ['published_at', String(t - 86400)], ['image', 'https://img.example/field.png']],
    content: body.join('\n') });
  templates.push({ signer: 'guest', kind: 30023, created_at: t - 60,
    tags: [['d', 'markdown-on-nostr'], ['title', 'Markdown Elsewhere']], content: 'Another author, the same d tag.' });
  // A d tag that is not a plain slug: non-ASCII letters and a slash.
  templates.push({ signer: 'guest', kind: 30023, created_at: t - 120,
    tags: [['d', 'café/notes'], ['title', 'Café Notes']], content: 'Notes from the café.' });
  return templates;
}

let run;
let origin;

before(async () => {
  run = await startSite({ extend, readyPaths: ['/search-index.json'] });
  origin = new URL(run.base).port;
});

after(async () => {
  if (run) await run.stop();
});

async function get(path) {
  const res = await fetch(run.base + path, { redirect: 'manual' });
  return { status: res.status, body: await res.text(), type: res.headers.get('content-type') };
}

// The configured site URL is http://localhost:<port>; the server listens on 127.0.0.1.
function toPath(url) {
  const u = new URL(url);
  assert.equal(u.port, origin, url);
  return u.pathname + u.search;
}

function hrefs(html, re) {
  return [...html.matchAll(/href="([^"#]+)"/g)].map((m) => m[1].replace(/&amp;/g, '&')).filter((h) => re.test(h));
}

function jsonLD(html) {
  const m = html.match(/<script type="application\/ld\+json">([\s\S]*?)<\/script>/);
  assert.ok(m, 'JSON-LD present');
  return JSON.parse(m[1]);
}

function meta(html, attr, name) {
  const m = html.match(new RegExp(`<meta ${attr}="${name}" content="([^"]*)"`));
  return m && m[1];
}

function parseFeed(xml) {
  return new Promise((resolve, reject) => {
    const parser = new FeedParser({ strict: true });
    const items = [];
    parser.on('error', reject);
    parser.on('readable', function onReadable() {
      let item;
      while ((item = this.read())) items.push(item);
    });
    parser.on('end', () => resolve({ meta: parser.meta, items }));
    Readable.from([xml]).pipe(parser);
  });
}

test('listings link every item to its own page with canonical URL, social tags and JSON-LD', async () => {
  const cases = [
    { listing: '/blog', prefix: /^\/blog\/./, type: 'BlogPosting', min: 3 },
    { listing: '/articles', prefix: /^\/articles\/./, type: 'Article', min: 5 },
  ];
  for (const c of cases) {
    const { body } = await get(c.listing);
    const links = [...new Set(hrefs(body, c.prefix))];
    assert.ok(links.length >= c.min, `${c.listing} links its items: ${links}`);
    for (const link of links) {
      const page = await get(link);
      assert.equal(page.status, 200, link);
      const canonical = page.body.match(/<link rel="canonical" href="([^"]+)">/)[1];
      assert.equal(decodeURIComponent(toPath(canonical)), decodeURIComponent(link));
      assert.equal(meta(page.body, 'property', 'og:type'), 'article');
      assert.equal(meta(page.body, 'property', 'og:url'), canonical);
      assert.ok(meta(page.body, 'name', 'twitter:title'));
      assert.ok(meta(page.body, 'name', 'description'), `${link} has a description`);
      const ld = jsonLD(page.body);
      assert.equal(ld['@type'], c.type);
      assert.equal(ld.url, canonical);
      for (const k of ['headline', 'datePublished', 'dateModified', 'image']) assert.ok(ld[k], `${link} JSON-LD ${k}`);
      assert.ok(ld.author && ld.author.name, `${link} JSON-LD author`);
      assert.match(page.body, /min read/);
    }
  }
  // The listing keeps its content.
  assert.ok((await get('/blog')).body.includes('This blog is a list of sections'));
});

test('an article keeps its dates, image and outline; a shared d tag is told apart by author', async () => {
  const page = await get('/articles/field-notes');
  assert.equal(page.status, 200);
  const ld = jsonLD(page.body);
  assert.ok(ld.datePublished < ld.dateModified, 'published_at comes first');
  assert.equal(ld.image, 'https://img.example/field.png');
  assert.match(page.body, /On this page/);
  for (const h of ['Morning', 'Noon', 'Evening']) assert.match(page.body, new RegExp(`<a href="#[^"]+">${h}</a>`));

  const links = [...new Set(hrefs((await get('/articles')).body, /^\/articles\/markdown-on-nostr/))];
  assert.equal(links.length, 2, `two pages: ${links}`);
  const titles = await Promise.all(links.map(async (l) => (await get(l)).body.match(/<h1 id="article-title">([^<]*)</)[1]));
  assert.deepEqual(titles.sort(), ['Markdown Elsewhere', 'Markdown on Nostr']);
  const cafe = hrefs((await get('/articles')).body, /^\/articles\/caf/);
  assert.deepEqual([...new Set(cafe)].map(decodeURIComponent), ['/articles/café-notes']);
  assert.equal((await get('/articles/café-notes')).status, 200);
  assert.equal((await get('/articles/no-such-article')).status, 404);
  assert.equal((await get('/blog/')).status, 404);
});

test('the e-book reader shows the chapters in index order with contents and previous/next', async () => {
  const { body } = await get('/ebooks');
  const links = [...new Set(hrefs(body, /^\/ebooks\/./))];
  assert.ok(links.includes('/ebooks/field-guide'), links.join(' '));
  assert.match(body, /Open in the external viewer/);
  const page = await get('/ebooks/field-guide');
  assert.equal(page.status, 200);
  const order = ['Part One', 'Chapter One', 'It begins.', 'Part Two', 'Chapter Two', 'It goes on.'];
  let at = page.body.indexOf('class="chapter ');
  for (const text of order) {
    const next = page.body.indexOf(text, at);
    assert.ok(next > at, `${text} follows in order`);
    at = next;
  }
  // Every contents entry leads to a chapter on the page.
  const toc = page.body.slice(page.body.indexOf('id="book-contents"'));
  for (const [, id] of toc.matchAll(/<a href="#([^"]+)">/g)) assert.ok(page.body.includes(`id="${id}"`), id);
  assert.match(page.body, /rel="next" href="#chapter-4"/);
  assert.match(page.body, /rel="prev" href="#chapter-2"/);
  assert.equal(jsonLD(page.body)['@type'], 'Book');
});

test('wiki pages show author and last update; the index shows summaries', async () => {
  const page = (await get('/wiki/welcome-to-the-wiki')).body;
  assert.match(page, /Last updated <time datetime="[^"]+">\d{4}-\d\d-\d\d \d\d:\d\d UTC/);
  assert.match(page, /class="author-name">Tolvern Editors</);
  const index = (await get('/wiki/')).body;
  assert.match(index, /class="index-summary">/);
});

test('the sitemap lists exactly the published pages; robots.txt names it by absolute URL', async () => {
  const robots = await get('/robots.txt');
  assert.match(robots.body, new RegExp(`^Sitemap: http://localhost:${origin}/sitemap.xml$`, 'm'));
  const sitemap = await get('/sitemap.xml');
  assert.match(sitemap.type, /application\/xml/);
  const urls = [...sitemap.body.matchAll(/<url><loc>([^<]+)<\/loc>(<lastmod>([^<]+)<\/lastmod>)?<\/url>/g)];
  const paths = urls.map((m) => decodeURIComponent(toPath(m[1])));
  assert.equal(new Set(paths).size, paths.length, 'no duplicates');
  for (const m of urls) {
    const p = toPath(m[1]);
    assert.equal((await get(p)).status, 200, p);
    if (p !== '/contact') assert.match(m[3] || '', /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/, `${p} lastmod`);
  }
  // Every page the listings and the wiki index link to is listed, and nothing else.
  const expected = new Set(['/', '/wiki/', '/blog', '/articles', '/ebooks', '/feed', '/contact']);
  for (const [listing, re] of [['/blog', /^\/blog\/./], ['/articles', /^\/articles\/./], ['/ebooks', /^\/ebooks\/./], ['/wiki/', /^\/wiki\/./]]) {
    for (const h of hrefs((await get(listing)).body, re)) expected.add(decodeURIComponent(h));
  }
  assert.deepEqual([...paths].sort(), [...expected].sort());
});

test('the Atom feeds parse, are linked from every page head and name their authors', async () => {
  const home = (await get('/')).body;
  const alternates = [...home.matchAll(/<link rel="alternate" type="application\/atom\+xml" title="[^"]*" href="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual(alternates.sort(), ['/feeds/articles.atom', '/feeds/blog.atom', '/feeds/notes.atom', '/feeds/wiki.atom']);
  const want = { '/feeds/blog.atom': 'Launch Notes', '/feeds/articles.atom': 'Field Notes', '/feeds/wiki.atom': 'Glossary', '/feeds/notes.atom': 'The demo site is up.' };
  for (const path of alternates) {
    const res = await get(path);
    assert.equal(res.status, 200, path);
    assert.match(res.type, /application\/atom\+xml/);
    const feed = await parseFeed(res.body);
    assert.equal(feed.meta['#type'], 'atom', path);
    assert.ok(feed.items.length > 0, path);
    assert.ok(feed.items.some((i) => (i.title || '').includes(want[path]) || (i.summary || '').includes(want[path])), `${path} has ${want[path]}`);
    for (const i of feed.items) {
      assert.ok(i.author, `${path}: ${i.title} has an author`);
      assert.ok(i.date instanceof Date && !Number.isNaN(i.date.getTime()), `${path}: ${i.title} has a date`);
    }
    if (path === '/feeds/blog.atom' || path === '/feeds/articles.atom') {
      for (const i of feed.items) assert.equal((await get(toPath(i.link))).status, 200, i.link);
      assert.ok(feed.items.some((i) => i.author === 'Tolvern Editors'), 'authors by profile name');
    }
  }
});

test('search finds a word from a seeded article, with and without the index file', async () => {
  const hit = await get(`/search?q=${SEARCH_WORD.toUpperCase().slice(0, 6)}`);
  assert.equal(hit.status, 200);
  assert.match(hit.body, /<a href="\/articles\/field-notes">Field Notes<\/a>/);
  assert.match(hit.body, /1 page found/);
  const none = await get('/search?q=%3Cscript%3Ealert(1)%3C/script%3E');
  assert.match(none.body, /Nothing found for “&lt;script&gt;alert\(1\)&lt;\/script&gt;”/);
  const blank = await get('/search');
  assert.equal(blank.status, 200);
  assert.match(blank.body, /<form class="form search-form" role="search" method="get" action="\/search">/);
  const index = await get('/search-index.json');
  assert.match(index.type, /application\/json/);
  const data = JSON.parse(index.body);
  const doc = data.docs.findIndex((d) => d[0] === '/articles/field-notes');
  assert.ok(doc >= 0);
  assert.ok(data.words[SEARCH_WORD].includes(doc));
});

test('the contact page without a repository announcement says messages cannot be filed', async () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const { spawn } = require('node:child_process');
  const { freePort, waitFor } = require('./lib/site');
  const site = require('../tools/demo/site');
  const port = await freePort();
  const config = fs.readFileSync(path.join(run.dir, 'config.yaml'), 'utf8')
    .split('\n').filter((l) => !l.startsWith('repo_announcement:')).join('\n')
    .replace(/^( {2}port:) \d+$/m, `$1 ${port}`);
  const file = path.join(run.dir, 'no-repo.yaml');
  fs.writeFileSync(file, config);
  const bin = process.env.SERVER_BIN || path.join(site.root, 'build/cmd/server/server');
  const child = spawn(bin, ['-config', file], { cwd: site.root, stdio: 'ignore' });
  try {
    const base = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(base + '/health')).status === 200, 30000, 'server');
    const body = await (await fetch(base + '/contact')).text();
    assert.match(body, /Messages cannot be filed here right now/);
    assert.doesNotMatch(body, /<form class="form" method="post" action="\/contact">/);
    // The signed-note form does not need the repository.
    assert.match(body, /id="nostr-form"/);
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
});
