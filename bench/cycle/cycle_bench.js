#!/usr/bin/env node
// Page cycles of the built server against the local test relay seeded
// (through the protocol) with a wiki of 200 articles, a blog of 20 sections and
// 50 longform articles: the first cycle timed section by section from the
// server's debug log, beside the same conversions in one already-running
// Node.js process; then the second cycle, with nothing changed, a minute
// later. For each cycle: its time, the CPU time of the server and of its
// converter workers, and their peak memory.
//
//   SERVER_BIN=build/cmd/server/server node bench/cycle/cycle_bench.js \
//     [--wiki N] [--blog M] [--longform L] [--workers W] [--mode workers|process]
//     [--cycles C] [--log FILE]
//
// Run from the repository root. Prints a Markdown table.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, execFileSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const { generateSecretKey } = require('nostr-tools/pure');
const site = require('../../tools/demo/site');
const { freePort } = require('../../tests/lib/site');
const { buildBenchSite } = require('./fixtures');

const args = { wiki: 200, blog: 20, longform: 50, log: '', workers: 2, mode: 'workers', cycles: 2 };
for (let i = 2; i < process.argv.length; i += 2) {
  const k = process.argv[i].replace(/^--/, '');
  args[k] = k === 'log' || k === 'mode' ? process.argv[i + 1] : Number(process.argv[i + 1]);
}

function startRelay() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(site.root, 'tests/lib/relay.js'), '--default-limit', String(Math.max(1000, args.wiki + args.blog + args.longform))], { stdio: ['pipe', 'pipe', 'inherit'] });
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^PORT (\d+)/.exec(line);
      if (m) resolve({ child, url: `ws://127.0.0.1:${m[1]}` });
    });
    child.on('exit', (code) => reject(new Error(`relay exited with status ${code}`)));
  });
}

function statFields(pid) {
  return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
}

// CPU seconds of the server itself and of its converter children (those that
// ended and were reaped, plus those still running), and peak memory.
function sample(pid) {
  const f = statFields(pid);
  const tick = (i) => Number(f[i]) / 100;
  const server = tick(11) + tick(12);
  let workers = tick(13) + tick(14);
  let workerPeakKiB = 0;
  let workerRSSKiB = 0;
  let running = 0;
  for (const p of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const g = statFields(p);
      if (Number(g[1]) !== pid) continue;
      workers += Number(g[11]) / 100 + Number(g[12]) / 100;
      const status = fs.readFileSync(`/proc/${p}/status`, 'utf8');
      workerPeakKiB = Math.max(workerPeakKiB, Number(/VmHWM:\s+(\d+)/.exec(status)[1]));
      workerRSSKiB += Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
      running++;
    } catch { /* ended meanwhile */ }
  }
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return {
    server, workers, running, workerPeakKiB, workerRSSKiB,
    serverPeakKiB: Number(/VmHWM:\s+(\d+)/.exec(status)[1]),
    serverRSSKiB: Number(/VmRSS:\s+(\d+)/.exec(status)[1]),
  };
}

async function main() {
  const bin = process.env.SERVER_BIN || path.join(site.root, 'build/cmd/server/server');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cycle-bench-'));
  const keys = { main: generateSecretKey(), guest: generateSecretKey() };
  const authors = site.authorsOf(keys);
  const relay = await startRelay();
  const templates = buildBenchSite(authors, args);
  let t = performance.now();
  const events = site.signAll(templates, keys);
  const signMs = performance.now() - t;
  t = performance.now();
  // In batches: each batch must be acknowledged within the publisher's 30 s.
  const refused = [];
  for (let i = 0; i < events.length; i += 250) refused.push(...await site.publishAll(relay.url, events.slice(i, i + 250)));
  const seedMs = performance.now() - t;
  if (refused.length) throw new Error(`relay refused: ${refused.slice(0, 3).join('; ')}`);

  const port = await freePort();
  const configPath = path.join(dir, 'config.yaml');
  // Page cycles once a minute (the first at start), no feed cycle after the first.
  const conversion = `conversion:\n  mode: ${args.mode}\n  workers: ${args.workers}\n`;
  fs.writeFileSync(configPath, site.siteConfig({ relayURL: relay.url, keys, port, pageMinutes: args.cycles > 1 ? 1 : 1440, feedMinutes: 1440 }) + conversion);
  const child = spawn(bin, ['-config', configPath, '-log-level', 'debug'], { cwd: site.root, stdio: ['ignore', 'pipe', 'inherit'] });
  const records = [];
  const samples = [];  // at the start and at the end of each cycle
  const logOut = args.log ? fs.createWriteStream(args.log) : null;
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('page cycles not completed within 30 minutes')), 30 * 60 * 1000);
    let done = 0;
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (logOut && !logOut.writableEnded) logOut.write(line + '\n');
      let r;
      try { r = JSON.parse(line); } catch { return; }
      records.push(r);
      if (r.msg === 'Starting page cache rewarming...') samples.push({ at: Date.parse(r.time), ...sample(child.pid) });
      if (r.msg === 'Page cache rewarming completed') {
        samples.push({ at: Date.parse(r.time), ...sample(child.pid) });
        if (++done === args.cycles) { clearTimeout(timer); resolve(); }
      }
    });
    child.on('exit', (code) => reject(new Error(`server exited with status ${code}`)));
  });
  const final = sample(child.pid);
  child.kill('SIGTERM');
  relay.child.kill('SIGTERM');
  if (logOut) logOut.end();
  fs.rmSync(dir, { recursive: true, force: true });

  if (args.cycles > 1 && !records.some((r) => r.msg === 'Content conversions')) throw new Error('no conversion report in the log');
  // What one conversion costs the server beyond the converter's own work: the
  // presence probe, a fresh Node.js and loading the converter module.
  const startup = {};
  for (const [name, argv] of [['probe', ['--version']], ['adoc', ['-e', "require('@asciidoctor/core')()"]], ['md', ['-e', "require('marked')"]]]) {
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const t1 = performance.now();
      execFileSync(process.execPath, argv, { cwd: site.root, stdio: 'ignore' });
      runs.push(performance.now() - t1);
    }
    runs.sort((a, b) => a - b);
    startup[name] = runs[2];
  }
  // The server's child: a fresh Node.js converting one article read from standard input.
  const { wikiContent, markdown } = require('./fixtures');
  const adocScript = "const a=require('@asciidoctor/core')();const i=require('fs').readFileSync(0,'utf8');" +
    "process.stdout.write(a.convert(i,{safe:'safe',backend:'html5',doctype:'article',attributes:{showtitle:true,icons:'font',sectanchors:true,sectlinks:true,toc:'left',toclevels:3}}))";
  const mdScript = "const {marked}=require('marked');const i=require('fs').readFileSync(0,'utf8');" +
    "marked.setOptions({breaks:true,gfm:true,headerIds:true,mangle:false});process.stdout.write(marked.parse(i))";
  for (const [name, script, input] of [['adocChild', adocScript, wikiContent(0, args.wiki)], ['mdChild', mdScript, markdown]]) {
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const t1 = performance.now();
      execFileSync(process.execPath, ['-e', script], { cwd: site.root, input, stdio: ['pipe', 'ignore', 'inherit'] });
      runs.push(performance.now() - t1);
    }
    runs.sort((a, b) => a - b);
    startup[name] = runs[2];
  }

  const floor = JSON.parse(execFileSync(process.execPath, [path.join(__dirname, 'floor.js'),
    '--wiki', String(args.wiki), '--blog', String(args.blog), '--longform', String(args.longform)], { encoding: 'utf8' }));

  // Section boundaries from the page cycle's own log lines (the feed cycle and
  // HTTP lines are interleaved; only the first match after the previous mark counts).
  const at = (ms) => Date.parse(ms.time);
  let from = 0;
  const firstEnd = records.findIndex((r) => r.msg === 'Page cache rewarming completed');
  const mark = (pred) => {
    for (let i = from; i <= firstEnd; i++) {
      if (pred(records[i])) { from = i; return at(records[i]); }
    }
    throw new Error('log line not found');
  };
  const msg = (m, extra = () => true) => (r) => r.msg === m && extra(r);
  const T = {};
  T.start = mark(msg('Starting page cache rewarming...'));
  T.wikiFetched = mark(msg('Fetched wiki events using ProcessEventsWithCache with index'));
  T.wikiIndex = mark(msg('Wiki index page cached successfully'));
  // The first fetch line after the wiki index page is the blog section's start: article pages log nothing.
  T.wikiPages = mark((r) => r.msg === 'Nostr filter' || r.msg === 'Fetching event from multiple relays');
  T.blogFetched = mark(msg('Fetched blog events'));
  T.blogItems = mark(msg('Generated blog items'));
  T.blogPage = mark(msg('Blog page cached successfully'));
  T.articlesFetched = mark(msg('Fetched profiles for displayed events'));
  T.articleItems = mark(msg('Generated article items'));
  T.articlesPage = mark(msg('Articles page cached successfully'));
  T.ebooks = mark(msg('E-books page cached successfully'));
  T.landing = mark(msg('Landing page cached successfully'));
  T.feed = mark(msg('Feed page cached successfully'));
  T.end = mark(msg('Page cache rewarming completed'));

  const f = floor.passes[floor.passes.length - 1];
  const f0 = floor.passes[0];
  const s = (ms) => (ms / 1000).toFixed(2);
  const rows = [
    ['wiki: fetch index and articles', T.wikiFetched - T.start, null],
    ['wiki: index page', T.wikiIndex - T.wikiFetched, null],
    [`wiki: ${args.wiki} article pages (AsciiDoc)`, T.wikiPages - T.wikiIndex, f.wiki],
    ['blog: fetch index and sections', T.blogFetched - T.wikiPages, null],
    [`blog: convert ${args.blog} sections (AsciiDoc)`, T.blogItems - T.blogFetched, f.blog],
    ['blog: page', T.blogPage - T.blogItems, null],
    ['articles: fetch', T.articlesFetched - T.blogPage, null],
    [`articles: convert ${args.longform} (Markdown)`, T.articleItems - T.articlesFetched, f.longform],
    ['articles: page', T.articlesPage - T.articleItems, null],
    ['e-books: fetch and page', T.ebooks - T.articlesPage, null],
    ['landing page', T.landing - T.ebooks, null],
    ['feed page', T.feed - T.landing, null],
  ];
  const total = T.end - T.start;
  const floorTotal = f.wiki + f.blog + f.longform;
  const out = [];
  out.push(`Fixtures: ${events.length} events signed with nostr-tools in ${s(signMs)} s, published in ${s(seedMs)} s.`);
  out.push('');
  out.push('| section | cycle (s) | share | floor: one Node process (s) |');
  out.push('|---|---:|---:|---:|');
  for (const [name, ms, fl] of rows) out.push(`| ${name} | ${s(ms)} | ${((100 * ms) / total).toFixed(1)}% | ${fl === null ? '' : s(fl)} |`);
  out.push(`| **whole cycle** | **${s(total)}** | 100% | **${s(floorTotal)}** (first pass ${s(f0.wiki + f0.blog + f0.longform)}, module load ${s(floor.loadMs)}) |`);
  out.push('');
  const perWiki = (T.wikiPages - T.wikiIndex) / args.wiki;
  const perMd = (T.articleItems - T.articlesFetched) / args.longform;
  out.push('| per conversion (median of 5 process starts) | AsciiDoc (wiki page) | Markdown (article) |');
  out.push('|---|---:|---:|');
  out.push(`| in the cycle, all included | ${perWiki.toFixed(0)} ms | ${perMd.toFixed(0)} ms |`);
  out.push(`| \`node --version\` (presence probe) | ${startup.probe.toFixed(0)} ms | ${startup.probe.toFixed(0)} ms |`);
  out.push(`| fresh \`node -e\` loading the converter | ${startup.adoc.toFixed(0)} ms | ${startup.md.toFixed(0)} ms |`);
  out.push(`| conversion in a running process (floor) | ${(f.wiki / args.wiki).toFixed(1)} ms | ${(f.longform / args.longform).toFixed(1)} ms |`);
  out.push(`| fresh \`node -e\` converting one article from stdin (the server's child) | ${startup.adocChild.toFixed(0)} ms | ${startup.mdChild.toFixed(0)} ms |`);
  out.push(`| rest: cycle minus probe and child (server work, waiting on the machine) | ${(perWiki - startup.probe - startup.adocChild).toFixed(0)} ms | ${(perMd - startup.probe - startup.mdChild).toFixed(0)} ms |`);
  out.push('');
  out.push(`Load average at the end: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} CPUs.`);
  const sf = floor.server[floor.server.length - 1];
  const serverFloor = sf.wiki + sf.blog + sf.longform;
  out.push(`Floor with the server's converters (highlighting included), one process: ${s(serverFloor)} s ` +
    `(wiki ${s(sf.wiki)}, blog ${s(sf.blog)}, articles ${s(sf.longform)}).`);
  out.push(`Converters: mode ${args.mode}, ${args.workers} workers. First cycle / floor: ${(total / floorTotal).toFixed(2)}x; ` +
    `/ floor with the server's converters: ${(total / serverFloor).toFixed(2)}x.`);
  out.push('');
  const mib = (k) => (k / 1024).toFixed(0);
  const conv = records.filter((r) => r.msg === 'Content conversions');
  out.push('| cycle | time (s) | server CPU (s) | workers CPU (s) | server peak RSS (MiB) | workers running, peak RSS of one (MiB), RSS of all (MiB) | memo entries, MiB, hits |');
  out.push('|---|---:|---:|---:|---:|---:|---:|');
  for (let c = 0; c + 1 < samples.length; c += 2) {
    const a = samples[c];
    const b = samples[c + 1];
    const m = conv[c / 2] || {};
    out.push(`| ${c / 2 + 1} | ${s(b.at - a.at)} | ${(b.server - a.server).toFixed(2)} | ${(b.workers - a.workers).toFixed(2)} | ${mib(b.serverPeakKiB)} | ${b.running}, ${mib(b.workerPeakKiB)}, ${mib(b.workerRSSKiB)} | ${m.remembered}, ${((m.remembered_bytes || 0) / 1048576).toFixed(1)}, ${m.hits} |`);
  }
  out.push(`At the end: server RSS ${mib(final.serverRSSKiB)} MiB, workers RSS ${mib(final.workerRSSKiB)} MiB.`);
  process.stdout.write(out.join('\n') + '\n');
}

main().catch((err) => {
  process.stderr.write(`cycle_bench: ${err.stack || err.message}\n`);
  process.exit(1);
});
