// A whole site run from a temporary working directory: copies of templates/ and
// static/, node_modules linked to the repository's, config.yaml, and the built
// server started there. The relay is either the real test relay (tests/lib/relay.js)
// or the scriptable misbehaving one (tests/lib/badrelay.js), both seeded with the
// demo site. Tests may change the directory (plant files, links) before the server
// starts through prepare(work).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const site = require('../../tools/demo/site');
const { freePort, waitFor } = require('./site');

const REPO = site.root;
const SERVER_BIN = process.env.SERVER_BIN || path.join(REPO, 'build/cmd/server/server');

// The misbehaving relay on a fixed port, so that it can be stopped and started again
// at the same address. Control lines are answered in order ("OK ...").
class BadRelay {
  constructor(port, eventsFile) {
    this.port = port;
    this.url = `ws://127.0.0.1:${port}`;
    this.eventsFile = eventsFile;
    this.child = null;
    this.waiters = [];
  }

  start() {
    return new Promise((resolve, reject) => {
      const child = spawn(process.execPath, [path.join(REPO, 'tests/lib/badrelay.js'), '--port', String(this.port),
        '--events', this.eventsFile], { stdio: ['pipe', 'pipe', 'inherit'] });
      this.child = child;
      let up = false;
      const lines = readline.createInterface({ input: child.stdout });
      lines.on('line', (line) => {
        if (!up && line.startsWith('PORT ')) { up = true; resolve(); return; }
        if (line.startsWith('OK ') && this.waiters.length) this.waiters.shift()(line);
      });
      child.on('exit', (code) => {
        if (this.child === child) this.child = null;
        if (!up) reject(new Error(`bad relay exited with status ${code}`));
      });
    });
  }

  // Sends one control line and resolves with its answer.
  control(line) {
    if (!this.child) return Promise.resolve(null);
    return new Promise((resolve) => {
      this.waiters.push(resolve);
      this.child.stdin.write(line + '\n');
    });
  }

  mode(m) { return this.control(`MODE ${m}`); }

  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = null;
    this.waiters.splice(0).forEach((w) => w(null));
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await gone;
  }

  // Stopped and started again on the same port (a restarted relay keeps only its seed events).
  async restart(downMs = 0) {
    await this.stop();
    if (downMs) await new Promise((r) => setTimeout(r, downMs));
    for (let i = 0; ; i++) {
      try { await this.start(); return; } catch (err) {
        if (i >= 20) throw err;  // the port may linger for a moment
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }
}

function makeWorkdir(dir) {
  const work = path.join(dir, 'work');
  fs.mkdirSync(work);
  for (const sub of ['templates', 'static']) fs.cpSync(path.join(REPO, sub), path.join(work, sub), { recursive: true });
  fs.symlinkSync(path.join(REPO, 'node_modules'), path.join(work, 'node_modules'));
  return work;
}

// Starts relay and server. Options:
//   relay: 'real' (default) or 'bad'
//   extend(templates, authors): change the demo events before they are signed
//   prepare(work): change the working directory before the server starts
//   pageMinutes, feedMinutes: the rewarmer's intervals
//   readyPaths: pages to wait for (200) before returning
//   serverSettings: further "key: value" lines for the configuration's server section
// Returns { base, port, child, pid, work, dir, relay, log, exited, stop }.
async function startSandbox({ relay: relayKind = 'real', extend, prepare, pageMinutes = 30, feedMinutes = 30,
  readyPaths = ['/feed'], env = {}, serverSettings = [] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sandbox-test-'));
  const keys = site.loadKeys(dir);
  const authors = site.authorsOf(keys);
  const { buildSite } = require('../../tools/demo/content');
  const nip19 = require('nostr-tools/nip19');

  let relay;
  let relayURL;
  let eventsFile;
  if (relayKind === 'bad') {
    const port = await freePort();
    relayURL = `ws://127.0.0.1:${port}`;
    eventsFile = path.join(dir, 'events.json');
  } else {
    relay = await site.startRelay();
    relayURL = relay.url;
  }
  let templates = buildSite(authors, relayURL, nip19);
  if (extend) templates = extend(templates, authors) || templates;
  const events = site.signAll(templates, keys);
  if (relayKind === 'bad') {
    fs.writeFileSync(eventsFile, JSON.stringify(events));
    relay = new BadRelay(Number(new URL(relayURL).port), eventsFile);
    await relay.start();
  } else {
    const refused = await site.publishAll(relayURL, events);
    if (refused.length) throw new Error(`relay refused seed events: ${refused.join('; ')}`);
  }

  const work = makeWorkdir(dir);
  const port = await freePort();
  fs.writeFileSync(path.join(work, 'config.yaml'), site.siteConfig({ relayURL, keys, port, pageMinutes, feedMinutes, serverSettings }));
  if (prepare) await prepare(work);

  const child = spawn(SERVER_BIN, ['-config', 'config.yaml'], { cwd: work, stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env } });
  // The log is kept whole up to a bound, then only its end.
  let log = '';
  const keep = (d) => { log += d; if (log.length > 8 << 20) log = log.slice(-(4 << 20)); };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const base = `http://127.0.0.1:${port}`;
  const stopRelay = async () => { if (relay instanceof BadRelay) await relay.stop(); else relay.stop(); };
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const t = setTimeout(() => child.kill('SIGKILL'), 35000);
      await exited;
      clearTimeout(t);
    }
    await stopRelay();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    for (const p of readyPaths) {
      await waitFor(async () => (await fetch(base + p)).status === 200, 60000, `${p} to be cached`);
    }
  } catch (err) {
    const tail = log.slice(-4000);
    await stop();
    throw new Error(`${err.message}\n--- server log ---\n${tail}`);
  }
  return { base, port, child, pid: child.pid, work, dir, relay, keys, authors, events, log: () => log, exited, stop };
}

// Resident memory of a process in KiB (VmRSS of /proc/<pid>/status), or NaN.
function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : NaN;
  } catch { return NaN; }
}

module.exports = { startSandbox, BadRelay, rssKiB, freePort, waitFor, SERVER_BIN };
