// What a visitor sees when relays behave as public relays do: rate limits,
// CLOSED, cut connections, missing EOSE, frozen connections, empty answers,
// oversized and nested payloads, re-labelled events, NIP-09 deletions and
// strangers' articles. Each row runs its own relay and server, all at once.
// Rows with `after` misbehave only after the first page cycle and are checked
// after the second (one minute later); the others misbehave from the start.
'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { finalizeEvent, generateSecretKey } = require('nostr-tools/pure');
const nip19 = require('nostr-tools/nip19');
const { sha256 } = require('@noble/hashes/sha256');
const { bytesToHex } = require('@noble/hashes/utils');
const site = require('../tools/demo/site');
const { buildSite } = require('../tools/demo/content');
const { freePort, waitFor } = require('./lib/site');

const RELAY = path.join(site.root, 'tests/lib/hostilerelay.js');
// Resident memory the server may ever reach, whatever the relay sends.
const RSS_LIMIT_KB = 256 * 1024;
const now = () => Math.floor(Date.now() / 1000);

function startRelay(eventsFile) {
  return new Promise((resolve, reject) => {
    const args = [RELAY, ...(eventsFile ? ['--events', eventsFile] : [])];
    const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    const waiters = [];
    const relay = {
      child,
      control: (line) => new Promise((res) => { waiters.push(res); child.stdin.write(line + '\n'); }),
      stop: () => { try { child.kill('SIGKILL'); } catch { /* gone */ } },
    };
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^PORT (\d+)/.exec(line);
      if (m) {
        relay.url = `ws://127.0.0.1:${m[1]}`;
        resolve(relay);
      } else if (line.startsWith('OK ') || line.startsWith('ERR ')) (waiters.shift() || (() => {}))(line);
    });
    child.on('exit', (code, sig) => { if (!sig) reject(new Error(`relay exited with status ${code}`)); });
  });
}

function vmHwmKb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmHWM:\s+(\d+)/m.exec(status)[1]);
}

// The id a relay would give an event under the strict NIP-01 serialisation:
// control characters written raw instead of as \u00XX.
function strictId(e) {
  const json = JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content])
    .replace(/\\u00([0-1][0-9a-f])/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
  return bytesToHex(sha256(new TextEncoder().encode(json)));
}

// A relay seeded with the demo site (plus the row's events) and a server on it.
async function startRun(row) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'relay-faults-'));
  const keys = site.loadKeys(dir);
  const authors = site.authorsOf(keys);
  const sk = { main: Buffer.from(keys.main).toString('hex'), guest: Buffer.from(keys.guest).toString('hex') };
  // The relay's URL goes into the events, so it is known before they are signed.
  const relayPort = await freePort();
  const relayURL = `ws://127.0.0.1:${relayPort}`;
  const events = site.signAll(buildSite(authors, relayURL, nip19), keys);
  const run = { dir, keys, sk, authors, events, relayURL, row };
  events.push(...(row.seed ? row.seed(run) : []));
  const eventsFile = path.join(dir, 'events.json');
  fs.writeFileSync(eventsFile, JSON.stringify(events));
  const child = spawn(process.execPath, [RELAY, '--port', String(relayPort), '--events', eventsFile], { stdio: ['pipe', 'pipe', 'inherit'] });
  run.relay = await new Promise((resolve, reject) => {
    const waiters = [];
    const relay = {
      child,
      control: (line) => new Promise((res) => { waiters.push(res); child.stdin.write(line + '\n'); }),
      stop: () => { try { child.kill('SIGKILL'); } catch { /* gone */ } },
    };
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('PORT ')) resolve(relay);
      else if (line.startsWith('OK ') || line.startsWith('ERR ')) (waiters.shift() || (() => {}))(line);
    });
    child.on('exit', (code, sig) => { if (!sig) reject(new Error(`relay exited with status ${code}`)); });
  });
  if (row.before) await run.relay.control(`SET ${JSON.stringify(row.before(run))}`);

  const port = await freePort();
  let config = site.siteConfig({ relayURL, keys, port, pageMinutes: 1, feedMinutes: 1, publishedAuthors: row.publishedAuthors });
  if (row.profilesRelay) {
    run.profiles = await startRelay(null);
    config = config.replace(/^ {2}profiles: .*$/m, `  profiles: ${JSON.stringify(run.profiles.url)}`);
  }
  const configPath = path.join(dir, 'config.yaml');
  fs.writeFileSync(configPath, config);
  const bin = process.env.SERVER_BIN || path.join(site.root, 'build/cmd/server/server');
  run.server = spawn(bin, ['-config', configPath], { cwd: site.root, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  let cycles = 0;
  readline.createInterface({ input: run.server.stdout }).on('line', (line) => {
    if (line.includes('"msg":"Page cache rewarming completed"')) cycles++;
    if (/"level":"(warning|error)"/.test(line)) log += line.slice(0, 1500) + '\n';
  });
  run.server.stderr.on('data', (d) => { log += d; });
  run.log = () => log;
  run.cycles = () => cycles;
  run.base = `http://127.0.0.1:${port}`;
  run.get = async (p) => {
    const res = await fetch(run.base + p, { signal: AbortSignal.timeout(10000) });
    return { status: res.status, body: await res.text() };
  };
  run.stop = async () => {
    if (run.server.exitCode === null) {
      run.server.kill('SIGTERM');
      await new Promise((r) => run.server.once('exit', r));
    }
    run.relay.stop();
    if (run.profiles) run.profiles.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return run;
}

const PAGES = ['/', '/wiki', '/wiki/glossary', '/blog', '/articles', '/ebooks', '/feed'];
const pages = async (run) => Object.fromEntries(await Promise.all(PAGES.map(async (p) => [p, await run.get(p)])));
const notesOf = (run) => run.events.filter((e) => e.kind === 1).map((e) => e.content.slice(0, 30));

const ROWS = [
  {
    name: 'per-author CLOSED keeps the wiki and its list on the landing page',
    after: () => ({ closeOn: '"kinds":[30818]', reason: 'rate-limited: slow down' }),
    check: (run, first, second) => {
      for (const p of ['/wiki', '/wiki/glossary']) assert.equal(second[p].body, first[p].body, `${p} kept`);
      assert.ok(second['/'].body.includes('Glossary'), 'the landing page still lists the wiki');
      assert.match(run.log(), /Error fetching wiki events.*rate-limited: slow down.*keeping existing pages/);
    },
  },
  {
    name: 'a feed query cut after one note keeps every note',
    after: () => ({ cutOn: '"kinds":[1]', cutAfter: 1 }),
    check: (run, first, second) => {
      for (const n of notesOf(run)) assert.ok(second['/feed'].body.includes(n), `/feed still shows "${n}"`);
      assert.match(run.log(), /Error fetching feed.*connection lost/);
    },
  },
  {
    name: 'no EOSE for the e-books: no partial list is ever shown',
    before: () => ({ noEoseOn: '"limit":2000' }),
    check: (run, first) => {
      assert.equal(first['/ebooks'].status, 503);
      assert.ok(!first['/'].body.includes('A Field Guide to Relays'));
      assert.match(run.log(), /Error fetching e-books.*deadline passed/);
    },
  },
  {
    name: 'a frozen connection is replaced while the contact page waits',
    check: async (run) => {
      await run.relay.control('FREEZE');
      await new Promise((r) => setTimeout(r, 1500));
      const t0 = Date.now();
      const contact = await run.get('/contact');
      const took = Date.now() - t0;
      run.note = `the contact page took ${took} ms on a frozen connection`;
      assert.equal(contact.status, 200);
      assert.ok(contact.body.includes('Tolvern Editors'), 'the contact page shows the profile read on a new connection');
      assert.ok(took < 4500, `the contact page took ${took} ms`);
    },
  },
  {
    name: 'complete answers without events show the empty states',
    before: () => ({ emptyOn: ['"kinds":[30023]', '"limit":2000', '"kinds":[1]'] }),
    check: (run, first) => {
      const want = {
        '/articles': 'No articles have been published yet.',
        '/ebooks': 'No e-books have been published yet.',
        '/feed': 'No notes yet.',
      };
      for (const [p, text] of Object.entries(want)) {
        assert.equal(first[p].status, 200, p);
        assert.ok(first[p].body.includes(text), `${p} shows its empty state`);
      }
    },
  },
  {
    name: 'oversized e-books and a deeply nested profile stay within the memory bound',
    before: (run) => ({
      generate: [
        { sk: run.sk.main, kind: 30040, count: 40, size: 7.5 * 1024 * 1024, prefix: 'BIG' },
        { sk: run.sk.main, kind: 0, nested: 4000000 },
      ],
    }),
    check: (run, first) => {
      assert.ok(!first['/'].body.includes('BIG 1'), 'no e-book from the oversized answer');
      assert.equal(first['/wiki'].status, 200);
      assert.match(run.log(), /Error fetching e-books.*bytes/);
    },
  },
  {
    name: 'an event signed over the JSON.stringify form counts, a re-labelled copy does not',
    seed: (run) => {
      const bell = finalizeEvent({ kind: 30023, created_at: now(), tags: [['d', 'bell'], ['title', 'Bell Article']], content: 'Ring \u0007 the bell' }, run.keys.main);
      const other = finalizeEvent({ kind: 30023, created_at: now(), tags: [['d', 'relabelled'], ['title', 'RELABELLED Article']], content: 'Escape \u001b here' }, run.keys.main);
      return [bell, { ...other, id: strictId(other) }];
    },
    check: (run, first) => {
      assert.ok(first['/articles'].body.includes('Bell Article'));
      assert.ok(!first['/articles'].body.includes('RELABELLED'));
    },
  },
  {
    name: 'an a deletion by the author removes the article; a stranger\'s removes nothing',
    seed: (run) => [
      finalizeEvent({ kind: 5, created_at: now(), tags: [['a', `30023:${run.authors.main}:static-sites`]], content: '' }, run.keys.main),
      finalizeEvent({ kind: 5, created_at: now(), tags: [['a', `30023:${run.authors.main}:markdown-on-nostr`]], content: '' }, run.keys.guest),
    ],
    check: (run, first) => {
      assert.ok(!first['/articles'].body.includes('Static Sites from Events'), 'own deletion honoured');
      assert.ok(first['/articles'].body.includes('Markdown on Nostr'), 'foreign deletion ignored');
    },
  },
  {
    name: 'a deletion held only by the content relay removes the article',
    profilesRelay: true,
    seed: (run) => {
      const target = run.events.find((e) => e.kind === 30023 && e.tags.some((t) => t[0] === 'd' && t[1] === 'markdown-on-nostr'));
      return [finalizeEvent({ kind: 5, created_at: now(), tags: [['e', target.id]], content: '' }, run.keys.main)];
    },
    check: (run, first) => {
      assert.equal(first['/articles'].status, 200);
      assert.ok(!first['/articles'].body.includes('Markdown on Nostr'));
      assert.ok(first['/articles'].body.includes('Static Sites from Events'));
    },
  },
  {
    name: 'a stranger\'s article is not published when the operator lists the authors',
    seed: () => [finalizeEvent({ kind: 30023, created_at: now(), tags: [['d', 'spam'], ['title', 'BUY CHEAP RELAYS']], content: 'Buy now.' }, generateSecretKey())],
    check: (run, first) => {
      for (const p of ['/', '/articles']) assert.ok(!first[p].body.includes('BUY CHEAP RELAYS'), p);
    },
  },
  {
    name: 'a stranger\'s article is published when no authors are listed',
    publishedAuthors: [],
    seed: () => [finalizeEvent({ kind: 30023, created_at: now(), tags: [['d', 'spam'], ['title', 'BUY CHEAP RELAYS']], content: 'Buy now.' }, generateSecretKey())],
    check: (run, first) => {
      assert.ok(first['/articles'].body.includes('BUY CHEAP RELAYS'));
    },
  },
];

describe('relay faults as a visitor sees them', { concurrency: true }, () => {
  for (const row of ROWS) {
    test(row.name, { timeout: 150000 }, async (t) => {
      const run = await startRun(row);
      try {
        await waitFor(() => run.cycles() >= 1, 90000, 'the first page cycle');
        const first = await pages(run);
        if (row.after) {
          await run.relay.control(`SET ${JSON.stringify(row.after(run))}`);
          await waitFor(() => run.cycles() >= 2, 100000, 'the second page cycle');
        }
        const second = row.after ? await pages(run) : first;
        const hwm = vmHwmKb(run.server.pid);
        t.diagnostic(`peak resident memory ${hwm} kB`);
        await row.check(run, first, second);
        if (run.note) t.diagnostic(run.note);
        assert.ok(hwm < RSS_LIMIT_KB, `peak resident memory ${hwm} kB`);
        assert.equal(run.server.exitCode, null, 'the server is still running');
      } catch (err) {
        err.message += `\n--- server warnings ---\n${run.log().slice(-3000)}`;
        throw err;
      } finally {
        await run.stop();
      }
    });
  }
});

