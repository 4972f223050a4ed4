// A whole site for black-box tests: the test relay seeded with the demo content
// (plus any extra events) and the built server pointed at it on a free port.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { spawn } = require('node:child_process');
const site = require('../../tools/demo/site');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function waitFor(fn, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await fn()) return;
    } catch { /* not yet */ }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Starts relay + server. extend(templates, authors) may add or change unsigned
// event templates before they are signed. conversion: keys of the config's
// conversion section (mode defaults to $CONVERSION_MODE when that is set).
// With viewer, the demo's event viewer runs too and the site's viewer links point to it.
// The site answers as soon as its first pages are cached, while the first page cycle may
// still be fetching the rest: unless firstCycle is false, the run starts once that cycle
// has ended, so every page it built is there.
// Returns { base, relay, keys, authors, child, viewer, log, stop }.
async function startSite({ extend, readyPaths = ['/feed'], firstCycle = true, pageMinutes = 30, feedMinutes = 30, viewer = false, conversion = {} } = {}) {
  const bin = process.env.SERVER_BIN || path.join(site.root, 'build/cmd/server/server');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'site-test-'));
  const keys = site.loadKeys(dir);
  const authors = site.authorsOf(keys);
  const relay = await site.startRelay();
  const { buildSite } = require('../../tools/demo/content');
  const nip19 = require('nostr-tools/nip19');
  let templates = buildSite(authors, relay.url, nip19);
  if (extend) templates = extend(templates, authors) || templates;
  const refused = await site.publishAll(relay.url, site.signAll(templates, keys));
  if (refused.length) throw new Error(`relay refused seed events: ${refused.join('; ')}`);

  const port = await freePort();
  const viewerRun = viewer ? await require('../../tools/demo/viewer').startViewer(relay.url) : null;
  const configPath = path.join(dir, 'config.yaml');
  const conv = { ...(process.env.CONVERSION_MODE ? { mode: process.env.CONVERSION_MODE } : {}), ...conversion };
  const convYAML = Object.keys(conv).length
    ? 'conversion:\n' + Object.entries(conv).map(([k, v]) => `  ${k}: ${JSON.stringify(v)}\n`).join('')
    : '';
  fs.writeFileSync(configPath, site.siteConfig({ relayURL: relay.url, keys, port, pageMinutes, feedMinutes, viewerURL: viewerRun?.url }) + convYAML);
  const child = spawn(bin, ['-config', configPath], { cwd: site.root, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (child.exitCode === null) {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
    relay.stop();
    if (viewerRun) viewerRun.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    for (const p of readyPaths) {
      await waitFor(async () => (await fetch(base + p)).status === 200, 60000, `${p} to be cached`);
    }
    if (firstCycle) await waitFor(() => log.includes('"msg":"Page cache rewarming completed"'), 120000, 'the first page cycle');
  } catch (err) {
    await stop();
    throw new Error(`${err.message}\n--- server log ---\n${log.slice(-4000)}`);
  }
  return { base, relay, keys, authors, dir, child, viewer: viewerRun?.url, log: () => log, stop };
}

module.exports = { startSite, freePort, waitFor };
