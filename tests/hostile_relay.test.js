// The built server against a relay that turns hostile after the first page cycle:
// floods, huge notes, nested and broken messages, forgeries claiming the site's
// own keys, a relay killed mid-cycle, a relay that accepts and never speaks.
// Every scenario runs its own relay and server, all at once; page cycles run
// every minute, so the suite takes a little over two.
'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { finalizeEvent, generateSecretKey, getEventHash } = require('nostr-tools/pure');
const nip19 = require('nostr-tools/nip19');
const { schnorr } = require('@noble/curves/secp256k1');
const { sha256 } = require('@noble/hashes/sha256');
const { bytesToHex } = require('@noble/hashes/utils');
const site = require('../tools/demo/site');
const { buildSite } = require('../tools/demo/content');
const { freePort, waitFor } = require('./lib/site');

const RELAY = path.join(site.root, 'tests/lib/hostilerelay.js');
// Pages whose bodies a normal cycle rebuilds byte for byte.
const STABLE = ['/wiki', '/wiki/welcome-to-the-wiki', '/wiki/glossary', '/wiki/code-samples', '/blog', '/articles', '/ebooks', '/contact'];
const ALL = [...STABLE, '/', '/feed'];
// Resident memory the server may reach while a relay misbehaves.
const RSS_LIMIT_KB = 512 * 1024;
// The tighter bound of a whole cycle against relays that send the largest
// valid events they may (what one query holds of one relay is bounded).
const CYCLE_RSS_LIMIT_KB = 256 * 1024;

function startRelay(port, eventsFile) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [RELAY, '--port', String(port), '--events', eventsFile], { stdio: ['pipe', 'pipe', 'inherit'] });
    const waiters = [];
    const lines = readline.createInterface({ input: child.stdout });
    const relay = {
      child,
      reqs: 0,
      // Sends a control line and waits for its answer.
      control: (line) => new Promise((res) => { waiters.push(res); child.stdin.write(line + '\n'); }),
      onStall: null,
      kill: () => new Promise((res) => {
        if (child.exitCode !== null || child.signalCode) return res();
        child.once('exit', res);
        child.kill('SIGKILL');
      }),
    };
    lines.on('line', (line) => {
      if (line.startsWith('PORT ')) resolve(relay);
      else if (line.startsWith('OK ') || line.startsWith('ERR ')) (waiters.shift() || (() => {}))(line);
      else if (line.startsWith('REQ ')) relay.reqs++;
      else if (line === 'STALL' && relay.onStall) relay.onStall();
    });
    child.on('exit', (code, sig) => { if (!sig) reject(new Error(`relay exited with status ${code}`)); });
  });
}

function vm(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (f) => Number((new RegExp(`^${f}:\\s+(\\d+)`, 'm').exec(status) || [])[1]);
  return { rss: kb('VmRSS'), hwm: kb('VmHWM') };
}

// A relay seeded with the demo site and a server reading from it, both on free ports.
async function startHostile(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hostile-relay-'));
  const keys = site.loadKeys(dir);
  const authors = site.authorsOf(keys);
  const relayPort = await freePort();
  const relayURL = `ws://127.0.0.1:${relayPort}`;
  const events = site.signAll(buildSite(authors, relayURL, nip19), keys);
  const eventsFile = path.join(dir, 'events.json');
  fs.writeFileSync(eventsFile, JSON.stringify(events));
  const run = { dir, keys, authors, events, relayURL, relay: await startRelay(relayPort, eventsFile) };
  run.restartRelay = async () => {
    await run.relay.kill();
    run.relay = await startRelay(relayPort, eventsFile);
  };

  const port = await freePort();
  const configPath = path.join(dir, 'config.yaml');
  fs.writeFileSync(configPath, site.siteConfig({ relayURL, keys, port, pageMinutes: 1, feedMinutes: 1 }));
  const bin = process.env.SERVER_BIN || path.join(site.root, 'build/cmd/server/server');
  const child = spawn(bin, ['-config', configPath, '-log-level', 'debug'], { cwd: site.root, stdio: ['ignore', 'pipe', 'pipe'] });
  // The debug log of a flood is large: count the lines that matter and keep a tail.
  const counts = Object.fromEntries(Object.keys(COUNTED).map((k) => [k, 0]));
  let tail = '';
  const lines = readline.createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    for (const [k, re] of Object.entries(COUNTED)) if (re.test(line)) counts[k]++;
    if (line.length > 2000) line = line.slice(0, 2000) + '...';
    tail = (tail + line + '\n').slice(-6000);
  });
  child.stderr.on('data', (d) => { tail = (tail + d).slice(-6000); });
  if (process.env.HOSTILE_LOGS) child.stdout.pipe(fs.createWriteStream(path.join(process.env.HOSTILE_LOGS, `${name.replace(/\W+/g, '-')}.log`)));
  run.child = child;
  run.base = `http://127.0.0.1:${port}`;
  run.log = () => tail;
  run.count = (k) => counts[k];
  run.cycles = () => counts.completed;
  run.starts = () => counts.started;
  run.vm = () => vm(child.pid);
  run.get = async (p) => {
    const res = await fetch(run.base + p, { signal: AbortSignal.timeout(10000) });
    return { status: res.status, body: await res.text() };
  };
  run.pages = async () => Object.fromEntries(await Promise.all(ALL.map(async (p) => [p, await run.get(p)])));
  run.waitCycles = (n, ms = 150000) => waitFor(() => run.cycles() >= n, ms, `page cycle ${n}`);
  run.stop = async () => {
    if (child.exitCode === null) {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
    await run.relay.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await run.waitCycles(1, 60000);
  } catch (err) {
    await run.stop();
    throw new Error(`${err.message}\n--- server log ---\n${tail}`);
  }
  return run;
}

// Server log lines counted per run.
const COUNTED = {
  started: /"msg":"Starting page cache rewarming..."/,
  completed: /"msg":"Page cache rewarming completed"/,
  dropped: /"msg":"Dropped invalid event from relay"/,
  malformed: /"msg":"Ignoring malformed relay message"|"msg":"Dropping oversized relay message"/,
  kept: /keeping existing pages/,
  closed: /"msg":"Relay connection closed"/,
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Valid notes by a stranger: verified events the feed may show.
function strangerNotes(n, size) {
  const sk = generateSecretKey();
  const now = Math.floor(Date.now() / 1000);
  return Array.from({ length: n }, (_, i) => finalizeEvent({ kind: 1, created_at: now - i, tags: [], content: `stranger note ${i} ` + 'x'.repeat(size) }, sk));
}

// Signs whatever the template holds (nostr-tools refuses tags that are not string lists).
function signRaw(e) {
  const sk = schnorr.utils.randomPrivateKey();
  const ev = { pubkey: bytesToHex(schnorr.getPublicKey(sk)), ...e };
  ev.id = bytesToHex(sha256(new TextEncoder().encode(JSON.stringify([0, ev.pubkey, ev.created_at, ev.kind, ev.tags, ev.content]))));
  ev.sig = bytesToHex(schnorr.sign(ev.id, sk));
  return ev;
}

// A message nesting arrays `depth` deep in an event's tags.
function nestedTags(sub, depth) {
  return `["EVENT","${sub}",{"id":"${'0'.repeat(64)}","pubkey":"${'1'.repeat(64)}","created_at":1,"kind":1,"tags":${'['.repeat(depth)}${']'.repeat(depth)},"content":"nested","sig":"${'2'.repeat(128)}"}]`;
}

// Scenarios: what the relay does in the second cycle (set up after the first),
// and what the pages must show afterwards. Every page must come through the
// hostile cycle either unchanged or rebuilt from verified events only, and the
// third cycle, with the relay behaving again, must rebuild the first cycle's pages.
const SCENARIOS = [
  {
    name: '10,000 forged events per answer and 1,000 valid strangers notes',
    evidence: { dropped: 10000 },
    setup: async (run) => run.relay.control(`SET ${JSON.stringify({ flood: 10000, extra: strangerNotes(1000, 10) })}`),
    check: async (run, before, after) => {
      // Valid, but by an author the operator does not publish.
      assert.ok(!after['/feed'].body.includes('stranger note'), 'notes of unlisted authors are not shown');
    },
  },
  {
    name: '1 MiB notes and a 1 MiB wiki article',
    setup: async (run) => {
      // A new version of a listed article of the index author, 1 MiB of AsciiDoc.
      const big = finalizeEvent({ kind: 30818, created_at: Math.floor(Date.now() / 1000), tags: [['d', 'welcome-to-the-wiki'], ['title', 'Welcome to the Wiki']], content: '= Welcome to the Wiki\n\n' + 'A big welcome line.\n\n'.repeat(50000) }, run.keys.main);
      // The feed query takes the 30 newest notes; two more go to every query.
      const notes = strangerNotes(42, 1 << 20);
      await run.relay.control(`SET ${JSON.stringify({ add: [...notes.slice(2), big], extra: notes.slice(0, 2) })}`);
    },
    changes: ['/wiki/welcome-to-the-wiki'],
    check: async (run, before, after) => {
      // Shown when its conversion finished in time, else the previous page stays.
      const w = after['/wiki/welcome-to-the-wiki'].body;
      assert.ok(w === before['/wiki/welcome-to-the-wiki'].body || w.includes('A big welcome line.'));
    },
  },
  {
    name: 'deeply nested tags, broken JSON and lone surrogates',
    evidence: { malformed: 1 },
    setup: async (run) => run.relay.control(`SET ${JSON.stringify({
      before: [
        nestedTags('{SUB}', 100000),
        '['.repeat(1000000),
        `["EVENT","{SUB}",{"id":"${'a'.repeat(64)}","pubkey":"${run.authors.main}","created_at":1,"kind":30818,"tags":[["d","glossary"]],"content":"FORGED \\ud800 \\udfff","sig":"${'b'.repeat(128)}"}]`,
        '["EVENT","{SUB}",' + JSON.stringify(signRaw({ kind: 1, created_at: 1, tags: [['t', ['nested']]], content: 'FORGED nested' })) + ']',
        '["EOSE"]', '["EVENT"]', '["EVENT","{SUB}",null]', '{"EVENT":1}', '"' + 'x'.repeat(1 << 20) + '"',
      ],
    })}`),
  },
  {
    // Each message stays under the relay message limit (8 MiB) but would expand
    // to hundreds of MiB if parsed into a document before its shape is checked.
    name: 'messages just under the size limit that expand when parsed',
    setup: async (run) => run.relay.control(`SET ${JSON.stringify({
      before: [
        '['.repeat(8 * 1024 * 1024 - 1024),
        '["EVENT","{SUB}",[' + Array(2700000).fill('{}').join(',') + ']]',
      ],
    })}`),
  },
  {
    // 150 signed e-book indexes of 7.5 MiB each (about 1.1 GiB per answer) and an
    // 8 MB profile nested four million levels deep, both by the index author.
    name: 'oversized valid e-books and a deeply nested profile',
    setup: async (run) => {
      const sk = Buffer.from(run.keys.main).toString('hex');
      await run.relay.control(`SET ${JSON.stringify({
        generate: [
          { sk, kind: 30040, count: 150, size: 7.5 * 1024 * 1024, prefix: 'FORGED big' },
          { sk, kind: 0, nested: 4000000 },
        ],
      })}`);
    },
    check: async (run, before, after) => {
      assert.equal(after['/ebooks'].body, before['/ebooks'].body, 'an answer over the byte budget keeps /ebooks');
      assert.ok(run.vm().hwm < CYCLE_RSS_LIMIT_KB, `peak resident memory ${run.vm().hwm} kB`);
    },
  },
  {
    name: 'invalid UTF-8 in text frames',
    setup: async (run) => run.relay.control(`SET ${JSON.stringify({
      beforeHex: [
        Buffer.concat([Buffer.from('["NOTICE","'), Buffer.from([0xff, 0xfe, 0xc0, 0x80]), Buffer.from('"]')]).toString('hex'),
        Buffer.from([0xed, 0xa0, 0x80]).toString('hex'),
      ],
    })}`),
  },
  {
    name: 'forged events claiming the index author',
    evidence: { dropped: 20 },
    setup: async (run) => {
      const now = Math.floor(Date.now() / 1000);
      const index = run.events.find((e) => e.kind === 30040 && e.tags.some((t) => t[0] === 'd' && t[1] === 'demo-wiki'));
      const article = run.events.find((e) => e.kind === 30818 && e.pubkey === run.authors.main);
      const forgedIndex = { ...index, created_at: now, tags: [['d', 'demo-wiki'], ['title', 'FORGED wiki'], ['a', `30818:${run.authors.main}:forged-page`]] };
      const forgedPage = { ...article, created_at: now, tags: [['d', 'forged-page'], ['title', 'FORGED page']], content: '= FORGED' };
      const deletion = { id: '', pubkey: run.authors.main, created_at: now, kind: 5, tags: run.events.filter((e) => e.pubkey === run.authors.main).map((e) => ['e', e.id]), content: '', sig: index.sig };
      const profile = { ...run.events.find((e) => e.kind === 0 && e.pubkey === run.authors.main), created_at: now, content: JSON.stringify({ name: 'FORGED name' }) };
      // Re-signed by another key but still naming the author: the signature cannot fit.
      const resigned = { ...finalizeEvent({ kind: 30818, created_at: now, tags: [['d', 'glossary'], ['title', 'FORGED glossary']], content: '= FORGED' }, generateSecretKey()), pubkey: run.authors.main };
      const extra = [forgedIndex, forgedPage, deletion, profile, resigned].map((e) => ({ ...e, id: getEventHash(e) }));
      // A valid event by a stranger with the wiki article's d-tag: it matches no author filter.
      extra.push(finalizeEvent({ kind: 30818, created_at: now, tags: [['d', 'glossary'], ['title', 'FORGED stranger']], content: '= FORGED' }, generateSecretKey()));
      await run.relay.control(`SET ${JSON.stringify({ forge: true, extra })}`);
    },
  },
  {
    name: 'relay killed mid-cycle and restarted',
    evidence: { kept: 1 },
    setup: async (run) => {
      // The blog's sections are the third query of the cycle: the wiki is done by then.
      await run.relay.control(`SET ${JSON.stringify({ stallOn: '"kinds":[30041]' })}`);
      run.relay.onStall = () => {
        run.killed = run.restartRelay();
      };
    },
    during: async (run) => {
      await waitFor(() => run.killed !== undefined, 90000, 'the relay to be killed');
      await run.killed;
    },
  },
  {
    name: 'relay that accepts connections and never answers the upgrade',
    evidence: { kept: 1 },
    setup: async (run) => {
      await run.relay.control('SET {"silent":"tcp"}');
      await run.relay.control('DROPALL');
    },
    during: async (run) => {
      await waitFor(() => run.starts() >= 2, 90000, 'the hostile cycle to start');
      await sleep(20000);
      await run.assertServing();
      await run.relay.control('SET {}');
    },
  },
  {
    name: 'relay that accepts REQs and never speaks',
    evidence: { kept: 1 },
    setup: async (run) => run.relay.control('SET {"silent":"ws"}'),
    during: async (run) => {
      await waitFor(() => run.starts() >= 2, 90000, 'the hostile cycle to start');
      await sleep(35000);
      await run.assertServing();
      await run.relay.control('SET {}');
    },
  },
];

function assertNoForgery(pages) {
  for (const [p, { body }] of Object.entries(pages)) assert.ok(!body.includes('FORGED'), `${p} shows a forged event`);
}

describe('hostile relays', { concurrency: true }, () => {
  for (const sc of SCENARIOS) {
    test(sc.name, { timeout: 240000 }, async (t) => {
      const run = await startHostile(sc.name);
      try {
        await waitFor(async () => {
          const pages = await run.pages();
          return Object.values(pages).every((r) => r.status === 200);
        }, 30000, 'every page after the first cycle');
        const before = await run.pages();
        const vmBefore = run.vm();
        const countsBefore = Object.fromEntries(Object.keys(COUNTED).map((k) => [k, run.count(k)]));
        run.assertServing = async () => {
          const t0 = Date.now();
          const health = await fetch(run.base + '/health', { signal: AbortSignal.timeout(5000) });
          assert.ok(health.status < 500 || health.status === 503, `/health answered ${health.status}`);
          // The contact page asks the relays while the visitor waits; the cached pages do not.
          for (const p of STABLE.filter((x) => x !== '/contact')) assert.equal((await run.get(p)).body, before[p].body, `${p} during the hostile cycle`);
          assert.ok(Date.now() - t0 < 5000, 'pages are served while the relay misbehaves');
        };

        await sc.setup(run);
        if (sc.during) await sc.during(run);
        await run.waitCycles(2);
        const after = await run.pages();
        const vmAfter = run.vm();
        for (const p of ALL) assert.equal(after[p].status, 200, `${p} after the hostile cycle`);
        for (const p of STABLE) {
          if (after[p].body !== before[p].body && !(sc.changes || []).includes(p)) {
            // A rebuilt page may only lose content (a failed part), never show an unverified one.
            assert.ok(!after[p].body.includes('FORGED'), `${p} changed and shows a forged event`);
          }
        }
        assertNoForgery(after);
        for (const [k, n] of Object.entries(sc.evidence || {})) {
          assert.ok(run.count(k) - countsBefore[k] >= n, `the hostile cycle logged ${run.count(k) - countsBefore[k]} "${k}" lines, expected at least ${n}`);
        }
        if (sc.check) await sc.check(run, before, after);
        assert.ok(vmAfter.hwm < RSS_LIMIT_KB, `peak resident memory ${vmAfter.hwm} kB`);
        assert.equal(run.child.exitCode, null, 'the server is still running');

        // The next cycle, with the relay behaving again, rebuilds the first cycle's pages.
        await run.relay.control('SET {}');
        const n = run.cycles();
        await run.waitCycles(n + 1);
        const recovered = await run.pages();
        for (const p of STABLE) assert.equal(recovered[p].body, before[p].body, `${p} after recovery`);
        const changed = STABLE.filter((p) => after[p].body !== before[p].body);
        if (changed.length) t.diagnostic(`rebuilt differently by the hostile cycle: ${changed.join(' ')}`);
        const seen = Object.keys(COUNTED).map((k) => `${k} ${run.count(k) - countsBefore[k]}`).join(', ');
        t.diagnostic(`log lines since the first cycle: ${seen}`);
        t.diagnostic(`VmRSS ${vmBefore.rss} kB before, ${vmAfter.rss} kB after the hostile cycle, peak ${vmAfter.hwm} kB, ${run.vm().rss} kB after recovery`);
      } catch (err) {
        err.message += `\n--- server log ---\n${run.log().slice(-3000)}`;
        throw err;
      } finally {
        await run.stop();
      }
    });
  }
});
