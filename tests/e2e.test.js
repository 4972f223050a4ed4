// End to end: the built server against the real test relay seeded with a whole
// signed site. Page cycles run every minute here, so the tests that wait for a
// cycle take a little over one.
'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { verifyEvent, finalizeEvent, generateSecretKey } = require('nostr-tools/pure');
const site = require('../tools/demo/site');
const { startSite, waitFor } = require('./lib/site');

const VIEWER = 'https://viewer.tolvern.example';

// Adds a longform article that its author then deletes (NIP-09).
function withDeletion(templates) {
  const t = Math.floor(Date.now() / 1000) - 120;
  templates.push({ signer: 'main', kind: 30023, created_at: t, tags: [['d', 'withdrawn'], ['title', 'Withdrawn Article']], content: '# Withdrawn' });
  return templates;
}

function query(url, filter) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const events = [];
    ws.on('open', () => ws.send(JSON.stringify(['REQ', 'q', filter])));
    ws.on('message', (d) => {
      const m = JSON.parse(d.toString());
      if (m[0] === 'EVENT') events.push(m[2]);
      if (m[0] === 'EOSE') { ws.close(); resolve(events); }
    });
    ws.on('error', reject);
  });
}

const cycles = (run) => (run.log().match(/"msg":"Page cache rewarming completed"/g) || []).length;

async function get(run, path) {
  const res = await fetch(run.base + path);
  return { status: res.status, body: await res.text(), headers: res.headers };
}

describe('a seeded site', { concurrency: true }, () => {
  // Both converter modes: long-lived workers and one process per conversion.
  for (const mode of ['workers', 'process']) test(`every page appears with the fixtures content and links (${mode})`, async () => {
    // A process per conversion starts Node.js and loads the converters each time: on a
    // machine busy with the other suites that can take longer than the default bound.
    const conversion = mode === 'process' ? { mode, timeout_seconds: 60 } : { mode };
    const run = await startSite({ extend: withDeletion, conversion });
    try {
      // The deletion request is published after the site is up; the next cycle drops the article.
      const pages = {
        '/': ['Welcome to the Wiki', 'Launch Notes', 'Static Sites from Events'],
        '/wiki/': ['A wiki that shows what AsciiDoc can do.', 'Glossary', 'Admonitions'],
        '/wiki/welcome-to-the-wiki': ['Where to go next'],
        '/wiki/tables-and-lists': ['Event kinds used by this site', '<table'],
        '/wiki/code-samples': ['curl -sS http://localhost:8080/health'],
        '/wiki/admonitions': ['Never paste a secret key'],
        '/blog': ['Launch Notes', 'Choosing Relays', 'Writing Tips', 'Demo Blog'],
        '/articles': ['Markdown on Nostr', 'Keys and Signatures', 'Withdrawn Article'],
        '/ebooks': ['A Field Guide to Relays', 'Pocket Notes', 'naddr1'],
        '/feed': ['The demo site is up.', `${VIEWER}/events?id=nevent1`],
        '/contact': ['tolvern-site', 'Tolvern Editors'],
      };
      for (const [path, needles] of Object.entries(pages)) {
        const { status, body } = await get(run, path);
        assert.equal(status, 200, path);
        for (const n of needles) assert.ok(body.includes(n), `${path} should contain ${n}`);
      }
      // Nested e-book parts are listed by the book, so they are not books themselves.
      assert.ok(!(await get(run, '/ebooks')).body.includes('Part One'));
      // Wiki articles link to each other on the site.
      const welcome = (await get(run, '/wiki/welcome-to-the-wiki')).body;
      assert.ok(welcome.includes('href="/wiki/asciidoc-basics"'));
      assert.ok(welcome.includes('href="/wiki/linking-pages"'));
      // Article profiles: the author is shown by name.
      assert.ok((await get(run, '/articles')).body.includes('Tolvern Editors'));
    } finally {
      await run.stop();
    }
  });

  test('a deleted article disappears after the next cycle and a new one appears', async () => {
    const run = await startSite({ extend: withDeletion, pageMinutes: 1 });
    try {
      assert.ok((await get(run, '/articles')).body.includes('Withdrawn Article'));
      const articles = await query(run.relay.url, { kinds: [30023], '#d': ['withdrawn'] });
      const now = Math.floor(Date.now() / 1000);
      const deletion = finalizeEvent({ kind: 5, created_at: now, tags: [['e', articles[0].id]], content: 'withdrawn' }, run.keys.main);
      const article = finalizeEvent({ kind: 30818, created_at: now, tags: [['d', 'fresh-page'], ['title', 'Fresh Page']], content: '= Fresh Page\n\nJust published.\n' }, run.keys.main);
      const [index] = await query(run.relay.url, { kinds: [30040], '#d': ['demo-wiki'] });
      const newIndex = finalizeEvent({ kind: 30040, created_at: index.created_at + 1000, tags: [...index.tags, ['a', `30818:${run.authors.main}:fresh-page`]], content: '' }, run.keys.main);
      assert.deepEqual(await site.publishAll(run.relay.url, [deletion, article, newIndex]), []);

      const before = cycles(run);
      await waitFor(() => cycles(run) > before, 120000, 'the next page cycle');
      assert.ok(!(await get(run, '/articles')).body.includes('Withdrawn Article'));
      const fresh = await get(run, '/wiki/fresh-page');
      assert.equal(fresh.status, 200);
      assert.ok(fresh.body.includes('Just published.'));
      assert.ok((await get(run, '/wiki/')).body.includes('Fresh Page'));
    } finally {
      await run.stop();
    }
  });

  test('with the relay gone a cycle keeps every page, and / keeps its lists', async () => {
    const run = await startSite({ pageMinutes: 1 });
    try {
      const glossary = await get(run, '/wiki/glossary');
      const landing = await get(run, '/');
      assert.ok(landing.body.includes('Glossary'));
      run.relay.stop();
      const before = cycles(run);
      await waitFor(() => cycles(run) > before, 120000, 'a page cycle without the relay');
      assert.match(run.log(), /keeping existing pages/);
      for (const path of ['/wiki/', '/wiki/glossary', '/blog', '/articles', '/ebooks', '/feed']) {
        assert.equal((await get(run, path)).status, 200, path);
      }
      assert.equal((await get(run, '/wiki/glossary')).body, glossary.body);
      // The landing page shows what the failed sections showed last, not empty lists.
      const rebuilt = await get(run, '/');
      assert.equal(rebuilt.status, 200);
      assert.ok(rebuilt.body.includes('Glossary'), 'the landing page still lists the wiki pages');
    } finally {
      await run.stop();
    }
  });

  test('the contact form and the contact API publish to the relays', async () => {
    const run = await startSite();
    try {
      // Form: a NIP-34 issue signed by a fresh key.
      const form = new URLSearchParams({ subject: 'Hello', content: 'A question about the wiki.', labels: ' question , ,help ' });
      const res = await fetch(run.base + '/contact', { method: 'POST', body: form, headers: { 'content-type': 'application/x-www-form-urlencoded' } });
      assert.equal(res.status, 200);
      const html = await res.text();
      const id = /([0-9a-f]{64})/.exec(html.slice(html.indexOf('notice-success')))[1];
      const [issue] = await query(run.relay.url, { ids: [id] });
      assert.ok(issue, 'the issue is on the relay');
      assert.equal(issue.kind, 1621);
      assert.ok(verifyEvent(issue));
      assert.notEqual(issue.pubkey, run.authors.main);
      assert.deepEqual(issue.tags, [
        ['a', `30617:${run.authors.main}:tolvern-site`],
        ['p', run.authors.main],
        ['p', run.authors.guest],
        ['subject', 'Hello'],
        ['t', 'question'],
        ['t', 'help'],
      ]);

      // API: a browser-signed note is relayed unchanged; bad input gets exact replies.
      const sk = generateSecretKey();
      const note = finalizeEvent({ kind: 1, created_at: Math.floor(Date.now() / 1000), tags: [], content: 'Hi from the API test' }, sk);
      const post = (body) => fetch(run.base + '/api/contact', { method: 'POST', body, headers: { 'content-type': 'application/json' } });
      const ok = await post(JSON.stringify({ event: note }));
      assert.equal(ok.status, 200);
      assert.equal(ok.headers.get('content-type'), 'application/json');
      assert.equal(await ok.text(), `{"success": true, "event_id": "${note.id}"}`);
      assert.equal((await query(run.relay.url, { ids: [note.id] })).length, 1);

      const tampered = { ...note, content: 'changed' };
      const seven = finalizeEvent({ kind: 7, created_at: note.created_at, tags: [], content: '+' }, sk);
      const cases = [
        [JSON.stringify({ event: tampered }), 400, 'Invalid event signature\n'],
        [JSON.stringify({ event: seven }), 400, 'Invalid event kind: expected 1, got 7\n'],
        [JSON.stringify({ other: 1 }), 400, 'Event is required\n'],
        [JSON.stringify({ event: null }), 400, 'Event is required\n'],
      ];
      for (const [body, status, text] of cases) {
        const r = await post(body);
        assert.equal(r.status, status, body);
        assert.equal(await r.text(), text, body);
      }
      const bad = await post('{not json');
      assert.equal(bad.status, 400);
      assert.match(await bad.text(), /^Invalid JSON: /);
    } finally {
      await run.stop();
    }
  });
});
