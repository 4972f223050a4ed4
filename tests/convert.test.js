// Content conversion as a hostile author meets it, through the built server:
// no local file reaches a page, one document cannot exhaust memory or the
// cycle, and no converter process outlives the server.
'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { startSite, waitFor } = require('./lib/site');

// The converter processes (their script names "[converter]") whose
// environment holds the marker.
function converters(mark) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').includes(mark) &&
          fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('[converter]')) found.push(Number(pid));
    } catch { /* gone or not ours */ }
  }
  return found;
}

function peakRSSKiB(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
  return m ? Number(m[1]) : 0;
}

const cycleDone = (run) => /"msg":"Page cache rewarming completed"/.test(run.log());

// Starts a site whose processes carry a marker in their environment. The tests act
// during the first page cycle, so the run starts as soon as its ready paths answer.
async function markedSite(options) {
  const mark = `CONVERT_SUITE_MARK=${crypto.randomBytes(8).toString('hex')}`;
  const [k, v] = mark.split('=');
  process.env[k] = v;
  try {
    return { run: await startSite({ firstCycle: false, ...options }), mark };
  } finally {
    delete process.env[k];
  }
}

describe('content conversion', () => {
  test('includes read no file, a reference-link bomb and marked hangs stay bounded, no node outlives SIGTERM', async () => {
    const secretDir = fs.mkdtempSync(path.join(os.tmpdir(), 'convert-secret-'));
    const secret = `TOPSECRET${crypto.randomBytes(6).toString('hex')}`;
    fs.writeFileSync(path.join(secretDir, 'secret.txt'), `${secret}\n`);
    const adoc = [
      '= Includes', '',
      'include::config.example.yaml[]', '',
      'include::.git/config[]', '',
      'include::.git/HEAD[]', '',
      `include::${secretDir}/secret.txt[]`, '',
      'include::/etc/passwd[]', '',
      'include::https://e.example/remote.adoc[]', '',
      ':data-uri:', '',
      `image::${secretDir}/secret.txt[]`, '',
      `image::${secretDir}/secret.txt[opts=inline]`, '',
      'Text after the includes.', '',
    ].join('\n');
    // One 300,000-character link target used 300 times.
    const bomb = `[r]: https://e.example/${'x'.repeat(300000)}\n\n${'[a][r] '.repeat(300)}\n`;
    const hang = '**a '.repeat(16384);
    const extend = (templates, authors) => {
      const t = Math.floor(Date.now() / 1000) - 30;
      const index = (d) => templates.find((e) => e.kind === 30040 && e.tags.some((x) => x[0] === 'd' && x[1] === d));
      index('demo-wiki').tags.push(['a', `30818:${authors.main}:includes`]);
      index('demo-blog').tags.push(['a', `30041:${authors.main}:includes-section`]);
      templates.push({ signer: 'main', kind: 30818, created_at: t, tags: [['d', 'includes'], ['title', 'Includes']], content: adoc });
      templates.push({ signer: 'main', kind: 30041, created_at: t, tags: [['d', 'includes-section'], ['title', 'Includes']], content: adoc });
      templates.push({ signer: 'guest', kind: 30023, created_at: t + 1, tags: [['d', 'bomb'], ['title', 'Bomb']], content: bomb });
      for (let i = 0; i < 5; i++) {
        templates.push({ signer: 'guest', kind: 30023, created_at: t + 2 + i, tags: [['d', `hang-${i}`], ['title', `Hang ${i}`]], content: hang });
      }
      return templates;
    };
    const started = Date.now();
    const { run, mark } = await markedSite({ extend, readyPaths: ['/articles', '/blog', '/wiki/includes'], conversion: { timeout_seconds: 2, workers: 2 } });
    try {
      const readyAfter = Date.now() - started;
      const pages = {};
      for (const p of ['/wiki/includes', '/blog', '/articles']) {
        const res = await fetch(run.base + p);
        assert.equal(res.status, 200, p);
        pages[p] = await res.text();
      }
      const leaks = [secret, Buffer.from(`${secret}\n`).toString('base64'), 'wiki_index', 'repositoryformatversion',
        'gitdir:', 'ref: refs/', 'root:x:0:0', 'Error converting'];
      for (const p of ['/wiki/includes', '/blog']) {
        assert.ok(pages[p].includes('Text after the includes.'), p);
        for (const leak of leaks) assert.ok(!pages[p].includes(leak), `${p} shows ${leak}`);
      }
      // The bomb fails its conversion (shown as text) instead of growing the page by the uses.
      assert.ok(pages['/articles'].length < 3 * 1024 * 1024, `/articles is ${pages['/articles'].length} bytes`);
      // Five hangs under a 2 s bound on two workers, each tried once; the bomb fails by
      // the output bound (or, on a loaded machine, by the time bound before its output
      // is complete); no other document is killed.
      const killed = run.log().split('\n').map((l) => { try { return JSON.parse(l); } catch { return {}; } })
        .filter((r) => /signal: killed/.test(r.msg || '')).map((r) => r.dtag).sort();
      const bounded = /output of \d+ bytes exceeds the bound/.test(run.log());
      const hangs = ['hang-0', 'hang-1', 'hang-2', 'hang-3', 'hang-4'];
      assert.deepEqual(killed, bounded ? hangs : ['bomb', ...hangs], `killed: ${killed}`);
      assert.ok(readyAfter < 45000, `articles ready after ${readyAfter} ms`);
      await waitFor(() => cycleDone(run), 30000, 'the end of the cycle');
      const peak = peakRSSKiB(run.child.pid);
      assert.ok(peak < 200 * 1024, `server peak RSS ${peak} KiB`);
      assert.ok(converters(mark).length >= 1, 'converter workers are running');
    } finally {
      const pid = run.child.pid;
      await run.stop();
      fs.rmSync(secretDir, { recursive: true, force: true });
      await waitFor(() => converters(mark).length === 0, 5000, 'no converter left after SIGTERM')
        .catch((e) => { throw new Error(`${e.message}: ${converters(mark)} (server ${pid})`); });
    }
  });

  test('a worker killed from outside mid-cycle is replaced and every article still converts', async () => {
    // Ten articles of about half a second each keep both workers busy for a while.
    const slow = '**a '.repeat(1500);
    const extend = (templates) => {
      const t = Math.floor(Date.now() / 1000) - 30;
      for (let i = 0; i < 10; i++) {
        templates.push({ signer: 'guest', kind: 30023, created_at: t + i, tags: [['d', `slow-${i}`], ['title', `Slow ${i}`]], content: slow });
      }
      return templates;
    };
    const { run, mark } = await markedSite({ extend, readyPaths: ['/blog'], conversion: { workers: 2 } });
    try {
      const [victim] = converters(mark);
      assert.ok(victim, 'a converter worker is running');
      process.kill(victim, 'SIGKILL');
      await waitFor(() => cycleDone(run), 60000, 'the end of the cycle');
      const res = await fetch(run.base + '/articles');
      assert.equal(res.status, 200);
      assert.doesNotMatch(run.log(), /Error processing markdown content/);
      const report = run.log().split('\n').map((l) => { try { return JSON.parse(l); } catch { return {}; } })
        .find((r) => r.msg === 'Content conversions');
      assert.ok(report.workers_started >= 3, `workers started: ${report.workers_started}`);
      assert.ok(!converters(mark).includes(victim));
    } finally {
      await run.stop();
    }
  });

  test('no converter outlives a server that is killed', async () => {
    const { run, mark } = await markedSite({ readyPaths: ['/articles'], conversion: { workers: 2 } });
    assert.ok(converters(mark).length >= 1, 'converter workers are running');
    run.child.kill('SIGKILL');
    await run.stop();
    await waitFor(() => converters(mark).length === 0, 5000, 'no converter left after SIGKILL');
  });
});
