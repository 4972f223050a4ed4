// Soak and shutdown, black box:
//  - load on every page route for SOAK_SECONDS (60 by default) while page and feed
//    cycles run every minute against a relay that misbehaves at random: no 5xx, no
//    crash, resident memory flat after warm-up, every page still there at the end;
//  - 2,000 connections sending their headers a byte a second do not slow a normal
//    client down and are cut at the 15 s read limit;
//  - SIGTERM during load lets requests in flight finish, refuses new connections and
//    exits 0 within 30 s; further signals change nothing.
// Figures are printed as "# soak: ..." lines (docs/reliability.md lists them).
'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { startSandbox, rssKiB, SERVER_BIN } = require('./lib/sandbox');
const { runLoad, getOnce } = require('./lib/load');

const haveBinary = fs.existsSync(SERVER_BIN);
const SOAK_SECONDS = Number(process.env.SOAK_SECONDS || 75);
const SLOW_CLIENTS = Number(process.env.SLOW_CLIENTS || 2000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024;  // rssKiB() counts KiB
const say = (line) => console.log(`# soak: ${line}`);

// Every page the rewarmer stores for the demo site.
function pagePaths(events) {
  const index = events.find((e) => e.kind === 30040 && e.tags.some((t) => t[0] === 'd' && t[1] === 'demo-wiki'));
  const articles = index.tags.filter((t) => t[0] === 'a' && t[1].startsWith('30818:')).map((t) => '/wiki/' + t[1].split(':')[2]);
  return ['/', '/wiki/', '/blog', '/articles', '/ebooks', '/feed', ...articles];
}

// A small seeded generator, so that a run's sequence of relay faults can be repeated.
function prng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const count = (log, re) => (log.match(re) || []).length;

describe('soak and shutdown', { skip: !haveBinary && `no server binary at ${SERVER_BIN}`, concurrency: false }, () => {
  test(`load on every page route for ${SOAK_SECONDS} s while cycles run against a misbehaving relay`, { timeout: (SOAK_SECONDS + 150) * 1000 }, async () => {
    // The feed page is the last of a cycle: once it is there, every page is.
    // Thousands of requests a second: the access log stays at debug, so that the log
    // the checks below read holds the cycles' lines.
    const run = await startSandbox({ relay: 'bad', pageMinutes: 1, feedMinutes: 1, readyPaths: ['/feed'],
      serverSettings: ['access_log: false'] });
    const paths = pagePaths(run.events);
    // The same faults in the same order on every run; SOAK_SEED picks another sequence.
    const seed = Number(process.env.SOAK_SEED || 1);
    const rand = prng(seed);
    // The load's own sequence, apart from the faults' (both loops draw as they run).
    const pickRand = prng(seed + 1);
    const faults = [];
    const rss = [];
    try {
      const startedAt = Date.now();
      const endAt = startedAt + SOAK_SECONDS * 1000;
      const stop = () => Date.now() >= endAt || run.child.exitCode !== null;
      const pageCyclesBefore = count(run.log(), /"msg":"Starting page cache rewarming/g);
      const feedCyclesBefore = count(run.log(), /"msg":"Starting feed cache rewarming/g);

      // Relay faults: a new one every 2-5 s, drawn from the misbehaving relay's modes,
      // dropped connections, and the relay stopped for a while and started again.
      const modes = ['garbage', 'drop', 'forge', 'no-eose', 'closed', 'silent', 'unknown-sub', 'oversized', 'refuse', 'auth', 'normal'];
      // First a tour of every fault while the load runs (the contact page asks the relay
      // on each request, so each fault reaches the relay pool at once): the warm-up. Then
      // faults at random.
      let tourEnd = null;
      const chaos = (async () => {
        for (const m of modes) {
          if (stop()) break;
          faults.push(m);
          await run.relay.mode(m);
          await sleep(m === 'oversized' ? 3000 : 1500);
        }
        faults.push('dropall', 'restart(1000ms)');
        await run.relay.control('DROPALL');
        await run.relay.restart(1000);
        tourEnd = (Date.now() - startedAt) / 1000;
        faults.push('|');
        while (!stop()) {
          const r = rand();
          if (r < 0.15) {
            const down = 500 + Math.floor(rand() * 3000);
            faults.push(`restart(${down}ms)`);
            await run.relay.restart(down);
          } else if (r < 0.25) {
            faults.push('dropall');
            await run.relay.control('DROPALL');
          } else {
            const m = modes[Math.floor(rand() * modes.length)];
            faults.push(m);
            await run.relay.mode(m);
          }
          await sleep(2000 + Math.floor(rand() * 3000));
        }
        await run.relay.mode('normal');
      })();

      const sampler = setInterval(() => rss.push({ t: (Date.now() - startedAt) / 1000, kib: rssKiB(run.pid) }), 1000);
      // Page routes, some conditional and some compressed; the contact page (which asks
      // the relay itself, within 5 s) by one slower client of its own.
      const etags = new Map();
      const pageLoad = runLoad({
        base: run.base, concurrency: 16, stop,
        pick: () => paths[Math.floor(pickRand() * paths.length)],
        headers: () => (pickRand() < 0.3 ? { 'Accept-Encoding': 'gzip' } : {}),
        onResult: (p, r) => { if (r.headers && r.headers.etag) etags.set(p, r.headers.etag); },
      });
      const conditional = runLoad({
        base: run.base, concurrency: 2, stop,
        pick: () => paths[Math.floor(pickRand() * paths.length)],
        headers: (p) => (etags.has(p) ? { 'If-None-Match': etags.get(p) } : {}),
      });
      const others = ['/contact', '/health', '/metrics', '/sitemap.xml', '/robots.txt', '/static/style.css', '/favicon.ico', '/nonexistent'];
      const otherLoad = runLoad({ base: run.base, concurrency: 2, stop, pick: () => others[Math.floor(pickRand() * others.length)] });
      const [pages, cond, other] = await Promise.all([pageLoad, conditional, otherLoad]);
      clearInterval(sampler);
      await chaos;

      assert.equal(run.child.exitCode, null, `server exited during the soak:\n${run.log().slice(-3000)}`);
      const all = [pages, cond, other];
      const total = all.reduce((n, s) => n + s.requests, 0);
      const fivexx = all.flatMap((s) => s.bad);
      const seconds = (Date.now() - startedAt) / 1000;
      const log = run.log();
      const pageCycles = count(log, /"msg":"Starting page cache rewarming/g) - pageCyclesBefore;
      const feedCycles = count(log, /"msg":"Starting feed cache rewarming/g) - feedCyclesBefore;
      say(`seed ${seed}; ${total} requests in ${seconds.toFixed(0)} s (${(total / seconds).toFixed(0)}/s), ` +
        `pages ${JSON.stringify(pages.statuses)} conditional ${JSON.stringify(cond.statuses)} p50 ${pages.latency.p50.toFixed(2)} ms p99 ${pages.latency.p99.toFixed(2)} ms, ` +
        `others ${JSON.stringify(other.statuses)}, errors ${JSON.stringify({ ...pages.errors, ...other.errors })}`);
      say(`relay faults (${faults.length}): ${faults.join(' ')}; page cycles started during load: ${pageCycles}, feed cycles: ${feedCycles}`);

      // Resident memory. Warm-up lasts until every fault has been met once (the first
      // 9 MiB relay message grows the heap once) and 5 s more; after it the level must
      // stay flat, page and feed cycles included.
      const cycleDone = [...log.matchAll(/"msg":"Page cache rewarming completed","time":"([^"]+)"/g)]
        .map((m) => (Date.parse(m[1]) - startedAt) / 1000).filter((t) => t > 0);
      const warmEnd = tourEnd === null ? null : tourEnd + 5;
      const after = warmEnd === null ? [] : rss.filter((x) => x.t >= warmEnd).map((x) => x.kib);
      const atWarm = after.length ? after[0] : NaN;
      const maxAll = Math.max(...rss.map((x) => x.kib));
      const trace = rss.filter((_, i) => i % 5 === 0).map((x) => `${x.t.toFixed(0)}s:${(x.kib / MiB).toFixed(1)}`).join(' ');
      say(`RSS MiB every 5 s: ${trace}`);
      say(warmEnd === null ? `RSS: the load ended before the warm-up; max ${(maxAll / MiB).toFixed(1)} MiB`
        : `RSS: warm-up ends ${warmEnd.toFixed(0)} s into the load at ${(atWarm / MiB).toFixed(1)} MiB; ` +
          `after it max ${(Math.max(...after) / MiB).toFixed(1)} MiB over ${after.length} s; max of the run ${(maxAll / MiB).toFixed(1)} MiB; ` +
          `page cycles completed at ${cycleDone.map((t) => t.toFixed(0)).join(', ') || 'none'} s`);

      assert.ok((cond.statuses[304] || 0) > 0, 'conditional requests got 304');
      assert.deepEqual(fivexx, [], 'no 5xx replies');
      assert.equal(pages.cut + cond.cut + other.cut, 0, 'no reply cut short');
      assert.deepEqual({ ...pages.errors, ...cond.errors, ...other.errors }, {}, 'no failed requests');
      assert.ok(pages.requests > 1000, `only ${pages.requests} page requests`);
      if (SOAK_SECONDS >= 60) assert.ok(pageCycles >= 1 && feedCycles >= 1, 'a periodic page and feed cycle ran during the load');
      assert.ok(maxAll < 256 * MiB, `resident memory reached ${(maxAll / MiB).toFixed(1)} MiB`);
      if (SOAK_SECONDS >= 40) assert.ok(after.length >= 10, 'at least 10 s of load after the warm-up');
      if (after.length) assert.ok(Math.max(...after) <= atWarm * 1.25 + 16 * MiB, 'resident memory grows after warm-up');

      // Every page is still there once the relay behaves.
      for (const p of paths) {
        const res = await fetch(run.base + p);
        assert.equal(res.status, 200, `${p} at the end`);
        assert.ok((await res.text()).includes('</html>'), `${p} is a whole page`);
      }
    } finally {
      await run.stop();
    }
  });

  test(`${SLOW_CLIENTS} slow-header connections do not slow a normal client and are cut at 15 s`, { timeout: 120000 }, async () => {
    // Every client here connects from 127.0.0.1: without the per-address limit, so
    // that all of them stay until the read limit cuts them.
    const run = await startSandbox({ readyPaths: ['/feed'], serverSettings: ['max_connections_per_address: -1'] });
    try {
      const measure = async (ms) => {
        const end = Date.now() + ms;
        const s = await runLoad({ base: run.base, concurrency: 4, stop: () => Date.now() >= end, pick: () => '/' });
        return s;
      };
      const idle = await measure(4000);
      // The slow clients run in a child whose descriptor limit is raised as far as allowed.
      const child = spawn('sh', ['-c', 'ulimit -Sn 8192 2>/dev/null || ulimit -Sn "$(ulimit -Hn)" 2>/dev/null; ' +
        `FD_LIMIT=$(ulimit -n) exec "${process.execPath}" "${path.join(__dirname, 'lib/slowclients.js')}" ${run.port} ${SLOW_CLIENTS}`],
      { stdio: ['ignore', 'pipe', 'inherit'] });
      const lines = readline.createInterface({ input: child.stdout });
      let opened = 0;
      let done = null;
      const openP = new Promise((resolve) => lines.on('line', (l) => {
        if (l.startsWith('OPEN ')) { opened = Number(l.slice(5)); resolve(); }
        if (l.startsWith('DONE ')) { done = JSON.parse(l.slice(5)); resolve(); }
      }));
      const doneP = new Promise((resolve) => child.once('exit', resolve));
      await openP;
      const openedAt = Date.now();
      const loaded = await measure(9000);
      const rssLoaded = rssKiB(run.pid);
      await doneP;
      const cutAfter = (Date.now() - openedAt) / 1000;
      say(`slow clients: ${opened} opened (of ${SLOW_CLIENTS}); normal client idle p50 ${idle.latency.p50.toFixed(2)} ms ` +
        `p99 ${idle.latency.p99.toFixed(2)} ms (${idle.requests} req), with slow clients p50 ${loaded.latency.p50.toFixed(2)} ms ` +
        `p99 ${loaded.latency.p99.toFixed(2)} ms (${loaded.requests} req); server RSS ${(rssLoaded / MiB).toFixed(1)} MiB; ` +
        `slow connections lived ${JSON.stringify(done)}; all gone ${cutAfter.toFixed(1)} s after opening`);

      assert.ok(done, 'the slow clients reported');
      assert.ok(opened >= Math.min(SLOW_CLIENTS, done.count), 'all slow connections opened');
      assert.equal(done.stillOpen, 0, 'every slow connection was closed by the server');
      assert.equal(done.answered, 0, 'nothing is sent to a connection that never finished its header');
      assert.ok(done.minMs >= 14000 && done.maxMs <= 20000, `slow connections cut between 14 and 20 s (${done.minMs}-${done.maxMs} ms)`);
      assert.deepEqual(loaded.statuses, { 200: loaded.requests }, 'the normal client got its pages');
      assert.ok(loaded.latency.p99 <= Math.max(10 * idle.latency.p99, 50), `p99 ${loaded.latency.p99} ms with slow clients, ${idle.latency.p99} ms without`);
      assert.equal(run.child.exitCode, null);
    } finally {
      await run.stop();
    }
  });

  test('concurrent contact form submissions are all published', { timeout: 60000 }, async () => {
    const run = await startSandbox({ readyPaths: ['/feed'] });
    try {
      const form = 'subject=Concurrent&content=' + 'Two+at+once.+'.repeat(20);
      const one = async () => {
        const res = await fetch(run.base + '/contact', { method: 'POST', body: form, headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
        return /notice-success/.test(await res.text()) ? 'published' : 'failed';
      };
      const results = await Promise.all(Array.from({ length: 4 }, one));
      say(`4 concurrent contact submissions: ${results.join(', ')}`);
      assert.deepEqual(results, ['published', 'published', 'published', 'published'],
        run.log().split('\n').filter((l) => /"level":"error"/.test(l)).join('\n'));
    } finally {
      await run.stop();
    }
  });

  test('SIGTERM during load: requests in flight finish, new ones are refused, exit 0 within 30 s', { timeout: 90000 }, async () => {
    const run = await startSandbox({ readyPaths: ['/feed'] });
    const paths = pagePaths(run.events);
    const pickRand = prng(1);
    try {
      let stopLoad = false;
      const load = runLoad({ base: run.base, concurrency: 16, stop: () => stopLoad, pick: () => paths[Math.floor(pickRand() * paths.length)] });

      // Requests in flight across the signal: bodies sent a piece at a time over 4 s.
      const trickle = (pathname, type, body) => new Promise((resolve) => {
        const buf = Buffer.from(body);
        const req = http.request(run.base + pathname, { method: 'POST', agent: false,
          headers: { 'Content-Type': type, 'Content-Length': buf.length } }, (res) => {
          let text = '';
          res.on('data', (d) => { text += d; });
          res.on('end', () => resolve({ status: res.statusCode, text, at: Date.now(), connection: res.headers.connection }));
          res.on('aborted', () => resolve({ error: 'aborted' }));
        });
        req.on('error', (err) => resolve({ error: err.code || err.message }));
        const pieces = 8;
        const step = Math.ceil(buf.length / pieces);
        let i = 0;
        const next = () => {
          req.write(buf.subarray(i * step, (i + 1) * step));
          if (++i < pieces) setTimeout(next, 500); else req.end();
        };
        next();
      });
      const form = 'subject=Shutdown+test&content=' + 'Sent+across+a+SIGTERM.+'.repeat(20);
      const inflight = [
        ...Array.from({ length: 4 }, () => trickle('/api/contact', 'application/json', JSON.stringify({ event: { kind: 0, content: 'x'.repeat(2000) } }))),
        trickle('/contact', 'application/x-www-form-urlencoded', form),
      ];

      await sleep(1500);
      const signalledAt = Date.now();
      run.child.kill('SIGTERM');
      const exit = run.exited.then((e) => ({ ...e, at: Date.now() }));
      // The shutdown has begun once it says so; then more signals, and new connections.
      for (let i = 0; i < 100 && !run.log().includes('Shutting down server...'); i++) await sleep(20);
      assert.ok(run.log().includes('Shutting down server...'), 'shutdown logged');
      await sleep(200);
      run.child.kill('SIGTERM');
      run.child.kill('SIGINT');
      const connectResult = await new Promise((resolve) => {
        const s = net.connect(run.port, '127.0.0.1');
        s.on('connect', () => {
          // An accepted connection must at least not be served.
          s.write('GET /health HTTP/1.1\r\nHost: t\r\n\r\n');
          let got = '';
          s.on('data', (d) => { got += d; });
          s.on('close', () => resolve(got ? `served: ${got.slice(0, 40)}` : 'closed'));
          s.on('error', () => {});
        });
        s.on('error', (err) => resolve(err.code));
      });
      const fresh = await getOnce(new http.Agent(), run.base + '/health');
      stopLoad = true;
      const results = await Promise.all(inflight);
      const stats = await load;
      const e = await exit;
      const exitSeconds = (e.at - signalledAt) / 1000;
      say(`shutdown: ${stats.requests} requests by 16 clients (${JSON.stringify(stats.statuses)}, errors ${JSON.stringify(stats.errors)}, cut ${stats.cut}); ` +
        `in flight at the signal: ${results.map((r) => r.status || r.error).join(',')}, finished ${results.map((r) => ((r.at - signalledAt) / 1000).toFixed(1)).join(',')} s after it; ` +
        `new connection: ${connectResult}; exit ${e.code} ${exitSeconds.toFixed(1)} s after SIGTERM`);

      for (const r of results) assert.ok(r.status, `a request in flight failed: ${r.error}`);
      for (const r of results.slice(0, 4)) assert.equal(r.status, 400, 'the API answered (kind 0)');
      for (const r of results.slice(4)) assert.ok(r.status === 200 && r.text.includes('notice-success'), `the form was published: ${(r.text.match(/notice[^]{0,300}/) || [r.text.slice(0, 300)])[0]}\n${run.log().split('\n').filter((l) => /"level":"error"/.test(l)).join('\n')}`);
      for (const r of results) assert.ok(r.at - signalledAt > 1000, 'requests in flight finished after the signal');
      assert.ok(['ECONNREFUSED', 'ECONNRESET', 'closed'].includes(connectResult), `a new connection after the signal: ${connectResult}`);
      assert.ok(fresh.error, `a new request after the signal was served: ${fresh.status}`);
      assert.equal(stats.cut, 0, 'no reply cut short');
      assert.ok(!Object.keys(stats.statuses).some((s) => s >= 500), '5xx during shutdown');
      assert.equal(e.code, 0, `exit status (signal ${e.signal})\n${run.log().slice(-2000)}`);
      assert.ok(exitSeconds < 30, `exited ${exitSeconds} s after SIGTERM`);
      assert.ok(run.log().includes('Server exited'));
      assert.ok(!run.log().includes('Server forced to shutdown'));
    } finally {
      await run.stop();
    }
  });
});
