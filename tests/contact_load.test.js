// The contact routes against a relay that takes connections and never answers,
// beside a healthy one: submissions succeed in about the healthy relay's time, a
// flood of contact traffic leaves the cached pages, the not-found page and /health
// answering at once, the per-address limit answers 429, cross-site and non-JSON
// posts are refused, a burst of huge forms leaves memory near where it was, and
// SIGTERM under the flood ends with status 0 within 30 s, every request answered.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const http = require('node:http');
const { finalizeEvent, generateSecretKey } = require('nostr-tools/pure');
const { startSandbox, rssKiB, SERVER_BIN } = require('./lib/sandbox');

const haveBinary = fs.existsSync(SERVER_BIN);
const MiB = 1 << 20;
const say = (line) => process.stdout.write(`# ${line}\n`);

// Accepts TCP connections and never sends a byte (nor completes a WebSocket handshake).
function startUnresponsive() {
  const sockets = new Set();
  const srv = net.createServer((s) => {
    sockets.add(s);
    s.on('error', () => {});
    s.on('close', () => sockets.delete(s));
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve({
    url: `ws://127.0.0.1:${srv.address().port}`,
    stop: () => { for (const s of sockets) s.destroy(); srv.close(); },
  })));
}

// One request on a connection of its own. Resolves { status, headers, text, ms } or { error }.
function request(base, method, pathname, { headers = {}, body } = {}) {
  const t0 = process.hrtime.bigint();
  return new Promise((resolve) => {
    const req = http.request(base + pathname, { method, headers: { Connection: 'close', ...headers }, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString(),
        ms: Number(process.hrtime.bigint() - t0) / 1e6 }));
      res.on('error', (err) => resolve({ error: err.code || err.message }));
    });
    req.setTimeout(40000, () => req.destroy(new Error('timeout')));
    req.on('error', (err) => resolve({ error: err.code || err.message }));
    if (body !== undefined) req.end(body); else req.end();
  });
}

const FORM = 'application/x-www-form-urlencoded';
const form = (fields) => new URLSearchParams(fields).toString();

let run;
let dead;

before(async () => {
  if (!haveBinary) return;
  dead = await startUnresponsive();
  run = await startSandbox({
    // Issues go to the announcement's relays: the silent one first.
    extend: (templates) => templates.map((t) => (t.kind === 30617
      ? { ...t, tags: t.tags.map((tag) => (tag[0] === 'relays' ? ['relays', dead.url, ...tag.slice(1)] : tag)) }
      : t)),
    prepare: (work) => {
      const file = path.join(work, 'config.yaml');
      let cfg = fs.readFileSync(file, 'utf8');
      // Contact relays: [unresponsive, healthy]; the flood below comes "through" a
      // proxy on loopback so that its submissions are not all stopped by the limit.
      cfg = cfg.replace(/^ {2}contactform: (.*)$/m, (_, healthy) => `  contactform: ${JSON.stringify(`${dead.url},${JSON.parse(healthy)}`)}`);
      cfg = cfg.replace(/^contact:\n/m, 'contact:\n  rate_per_minute: 1\n  burst: 3\n');
      cfg = cfg.replace(/^server:\n/m, 'server:\n  trusted_proxy: "127.0.0.1"\n');
      fs.writeFileSync(file, cfg);
    },
    readyPaths: ['/feed', '/wiki'],
  });
});

after(async () => {
  if (run) await run.stop();
  if (dead) dead.stop();
});

test('submissions succeed beside an unresponsive relay, in about the healthy relay\'s time', { skip: !haveBinary }, async () => {
  const own = { Origin: run.base, 'Content-Type': FORM, 'X-Forwarded-For': '198.51.100.1' };
  const page = await request(run.base, 'POST', '/contact', { headers: own, body: form({ subject: 'Beside a silent relay', content: 'Hello.' }) });
  assert.equal(page.status, 200);
  assert.match(page.text, /notice-success/, page.text.slice(0, 300));
  assert.ok(page.ms < 3000, `form took ${page.ms} ms`);

  const note = finalizeEvent({ kind: 1, created_at: Math.floor(Date.now() / 1000), tags: [], content: 'Via the API' }, generateSecretKey());
  const api = await request(run.base, 'POST', '/api/contact', { headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': '198.51.100.2' }, body: JSON.stringify({ event: note }) });
  assert.equal(api.status, 200, api.text);
  assert.equal(api.text, `{"success": true, "event_id": "${note.id}"}`);
  assert.ok(api.ms < 3000, `API took ${api.ms} ms`);
  // Sent again: answered the same, not published again.
  const again = await request(run.base, 'POST', '/api/contact', { headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': '198.51.100.2' }, body: JSON.stringify({ event: note }) });
  assert.equal(again.status, 200);
  assert.equal(again.text, api.text);
  say(`form ${page.ms.toFixed(0)} ms, API ${api.ms.toFixed(0)} ms with [unresponsive, healthy]`);
});

test('refused submissions: another site, not JSON, a bad id, over the limit', { skip: !haveBinary }, async () => {
  const note = finalizeEvent({ kind: 1, created_at: Math.floor(Date.now() / 1000), tags: [], content: 'x' }, generateSecretKey());
  const cases = [
    { name: 'form from another site', path: '/contact', headers: { 'Content-Type': FORM, Origin: 'https://evil.example' },
      body: form({ subject: 'S', content: 'C' }), status: 403, says: 'can only be sent from the contact page' },
    { name: 'form by Referer of another site', path: '/contact', headers: { 'Content-Type': FORM, Referer: 'https://evil.example/x' },
      body: form({ subject: 'S', content: 'C' }), status: 403, says: 'can only be sent from the contact page' },
    { name: 'API as text/plain', path: '/api/contact', headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({ event: note }), status: 415, says: 'application/json' },
    { name: 'API event whose id is not its hash', path: '/api/contact', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ event: { ...note, id: 'a'.repeat(64) } }), status: 400, says: 'Invalid event id' },
    { name: 'subject over its limit', path: '/contact', headers: { 'Content-Type': FORM },
      body: form({ subject: 'S'.repeat(5000), content: 'C' }), status: 200, says: 'The subject is too long' },
  ];
  for (const c of cases) {
    const t0 = Date.now();
    const res = await request(run.base, 'POST', c.path, { headers: c.headers, body: c.body });
    assert.equal(res.status, c.status, `${c.name}: ${res.text.slice(0, 200)}`);
    assert.ok(res.text.includes(c.says), `${c.name}: ${res.text.slice(0, 200)}`);
    assert.ok(Date.now() - t0 < 2000, `${c.name}: answered at once`);
    assert.ok(!res.text.includes('S'.repeat(201)), `${c.name}: never echoes more than the field limit`);
  }

  // The limit (burst 3 per address): the fourth submission from one address is refused.
  const statuses = [];
  let limited;
  for (let i = 0; i < 4; i++) {
    const res = await request(run.base, 'POST', '/contact', { headers: { 'Content-Type': FORM, 'X-Forwarded-For': '203.0.113.7' },
      body: form({ subject: `Limit ${i}`, content: 'C' }) });
    statuses.push(res.status);
    if (res.status === 429) limited = res;
  }
  assert.deepEqual(statuses, [200, 200, 200, 429]);
  assert.ok(Number(limited.headers['retry-after']) >= 1, 'Retry-After');
  assert.match(limited.text, /Please wait \d+ seconds and try again/);
});

test('a burst of 16 concurrent 10 MiB forms: refused with a message, memory back near its baseline', { skip: !haveBinary }, async () => {
  const baseline = rssKiB(run.pid);
  let peak = baseline;
  const timer = setInterval(() => { peak = Math.max(peak, rssKiB(run.pid)); }, 20);
  const big = Buffer.from('subject=s&content=' + 'x'.repeat(10 * MiB));
  const results = await Promise.all(Array.from({ length: 16 }, () =>
    request(run.base, 'POST', '/contact', { headers: { 'Content-Type': FORM }, body: big })));
  clearInterval(timer);
  const answered = results.filter((r) => !r.error);
  // The server stops reading at its limit and closes; a client still writing may see the reset instead.
  assert.ok(answered.length > 0, JSON.stringify(results.map((r) => r.error || r.status)));
  for (const r of answered) {
    assert.equal(r.status, 413);
    assert.match(r.text, /too large to send/);
    assert.ok(r.text.length < 64 * 1024, `reply of ${r.text.length} bytes`);
  }
  const settled = rssKiB(run.pid);
  say(`16 x 10 MiB forms: RSS baseline ${baseline} KiB, peak ${peak} KiB, settled ${settled} KiB`);
  assert.ok(peak - baseline < 64 * 1024, `peak ${peak} KiB over baseline ${baseline} KiB`);
  assert.ok(settled - baseline < 32 * 1024, `settled ${settled} KiB over baseline ${baseline} KiB`);
});

test('a contact flood leaves pages, the 404 and /health at once; SIGTERM under it exits 0 within 30 s', { skip: !haveBinary, timeout: 90000 }, async () => {
  let stop = false;
  let signalled = 0;
  const flood = { requests: 0, statuses: {}, unanswered: [] };
  let n = 0;
  const worker = async (kind) => {
    while (!stop) {
      const started = Date.now();
      const i = n++;
      const res = kind === 'get'
        ? await request(run.base, 'GET', '/contact')
        : await request(run.base, 'POST', '/contact', { headers: { 'Content-Type': FORM, 'X-Forwarded-For': `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}` },
          body: form({ subject: `Flood ${i}`, content: 'flood' }) });
      flood.requests++;
      if (res.error) {
        // Once the server stops accepting, new connections are refused; a request
        // sent before the signal must be answered.
        if (!signalled || started < signalled) flood.unanswered.push(`${kind} ${res.error}`);
        if (signalled) return;
        await new Promise((r) => setTimeout(r, 5));
      } else {
        flood.statuses[res.status] = (flood.statuses[res.status] || 0) + 1;
      }
    }
  };
  const workers = [...Array.from({ length: 16 }, () => worker('get')), ...Array.from({ length: 16 }, () => worker('post'))];

  const probes = [];
  try {
    await new Promise((r) => setTimeout(r, 1500));
    for (let i = 0; i < 20; i++) {
      for (const p of ['/', '/no-such-page', '/health']) {
        const res = await request(run.base, 'GET', p);
        assert.ok(!res.error, `${p}: ${res.error}`);
        assert.equal(res.status, p === '/no-such-page' ? 404 : 200, p);
        probes.push({ p, ms: res.ms });
      }
    }
  } catch (err) {
    stop = true;  // the flood ends with the test, whatever failed
    await Promise.all(workers);
    throw err;
  }
  const worst = {};
  for (const { p, ms } of probes) worst[p] = Math.max(worst[p] || 0, ms);
  const sorted = probes.map((x) => x.ms).sort((a, b) => a - b);
  say(`under the flood: probe median ${sorted[sorted.length >> 1].toFixed(1)} ms, worst ${JSON.stringify(Object.fromEntries(Object.entries(worst).map(([k, v]) => [k, Math.round(v)])))}`);
  // A probe that waited behind relays would take the contact page's 5 s fetches or a
  // submission's 10 s; the bound is well below those and leaves room for a machine
  // loaded by the other suites.
  const bound = 2500;
  const slow = Object.entries(worst).filter(([, ms]) => ms >= bound);

  signalled = Date.now();
  run.child.kill('SIGTERM');
  const { code, signal } = await run.exited;
  const took = Date.now() - signalled;
  stop = true;
  await Promise.all(workers);
  say(`flood: ${flood.requests} requests ${JSON.stringify(flood.statuses)}; exit ${code} after SIGTERM in ${took} ms`);
  for (const [p, ms] of slow) assert.fail(`${p} took ${ms} ms under the flood`);
  assert.equal(signal, null);
  assert.equal(code, 0, run.log().slice(-2000));
  assert.ok(took < 30000, `shutdown took ${took} ms`);
  assert.deepEqual(flood.unanswered, []);
  assert.ok(flood.statuses[200] > 0);
});
