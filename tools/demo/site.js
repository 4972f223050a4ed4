// Building blocks of the demo site, shared by the demo runner and the browser tests:
// demo keys, the local relay, seeding through the protocol and the server's configuration.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const WebSocket = require('ws');
const { generateSecretKey, getPublicKey, finalizeEvent } = require('nostr-tools/pure');
const nip19 = require('nostr-tools/nip19');
const { bytesToHex, hexToBytes } = require('@noble/hashes/utils');
const { buildSite } = require('./content');

const root = path.resolve(__dirname, '..', '..');

// The demo authors' secret keys, generated on first use and kept in dir/keys.json (mode 0600).
function loadKeys(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, 'keys.json');
  if (!fs.existsSync(file)) {
    const keys = { main: bytesToHex(generateSecretKey()), guest: bytesToHex(generateSecretKey()) };
    fs.writeFileSync(file, JSON.stringify(keys, null, 2) + '\n', { mode: 0o600 });
  }
  const keys = JSON.parse(fs.readFileSync(file, 'utf8'));
  return { main: hexToBytes(keys.main), guest: hexToBytes(keys.guest) };
}

function authorsOf(keys) {
  return Object.fromEntries(Object.entries(keys).map(([name, sk]) => [name, getPublicKey(sk)]));
}

// Starts tests/lib/relay.js on 127.0.0.1 with a free port.
function startRelay() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(root, 'tests/lib/relay.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^PORT (\d+)/.exec(line);
      if (m) {
        const port = Number(m[1]);
        resolve({ child, port, url: `ws://127.0.0.1:${port}`, stop: () => { try { child.kill('SIGTERM'); } catch { /* gone */ } } });
      }
    });
    child.on('exit', (code) => reject(new Error(`relay exited with status ${code}`)));
  });
}

// Publishes signed events and waits for every OK.
function publishAll(url, events) {
  return new Promise((resolve, reject) => {
    if (events.length === 0) return resolve([]);
    const ws = new WebSocket(url);
    const pending = new Map(events.map((e) => [e.id, e]));
    const refused = [];
    const timer = setTimeout(() => { ws.terminate(); reject(new Error('seeding timed out')); }, 30000);
    ws.on('open', () => events.forEach((e) => ws.send(JSON.stringify(['EVENT', e]))));
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      if (msg[0] !== 'OK' || !pending.has(msg[1])) return;
      if (!msg[2]) refused.push(`${msg[1]}: ${msg[3]}`);
      pending.delete(msg[1]);
      if (pending.size === 0) { clearTimeout(timer); ws.close(); resolve(refused); }
    });
    ws.on('error', (err) => { clearTimeout(timer); reject(err); });
  });
}

// Signs templates ({signer, kind, tags, content, created_at}) with keys[signer].
function signAll(templates, keys) {
  return templates.map(({ signer, ...e }) => finalizeEvent(e, keys[signer]));
}

function demoEvents(keys, relayURL) {
  return signAll(buildSite(authorsOf(keys), relayURL, nip19), keys);
}

// The server's configuration for a site on one local relay. publishedAuthors
// (hex keys) are the authors whose articles, notes and e-books are published:
// the demo authors unless given; an empty list publishes everyone's.
// serverSettings: further "key: value" lines for the server section.
// viewerURL, when given, is the event viewer that wiki, nostr: and feed links point to.
function siteConfig({ relayURL, keys, port, pageMinutes = 2, feedMinutes = 1, publishedAuthors, serverSettings = [], viewerURL }) {
  const authors = authorsOf(keys);
  const published = publishedAuthors || Object.values(authors);
  const q = (s) => JSON.stringify(s);
  const naddr = (kind, d) => nip19.naddrEncode({ kind, pubkey: authors.main, identifier: d, relays: [relayURL] });
  return [
    '# Written for a local demo relay; rewritten on every run.',
    `wiki_index: ${q(naddr(30040, 'demo-wiki'))}`,
    `blog_index: ${q(naddr(30040, 'demo-blog'))}`,
    `repo_announcement: ${q(naddr(30617, 'tolvern-site'))}`,
    `published_authors: [${published.map((pk) => q(nip19.npubEncode(pk))).join(', ')}]`,
    'relays:',
    `  feeds: ${q(relayURL)}`,
    `  profiles: ${q(relayURL)}`,
    `  contactform: ${q(relayURL)}`,
    ...(viewerURL ? [`link_base_url: ${q(viewerURL)}`] : []),
    'feed:',
    `  poll_interval_minutes: ${feedMinutes}`,
    ...(viewerURL ? [`  viewer_base_url: ${q(viewerURL)}`] : []),
    'cache:',
    `  refresh_interval_minutes: ${pageMinutes}`,
    'articles:',
    `  relay: ${q(relayURL)}`,
    'contact:',
    `  npub: ${q(nip19.npubEncode(authors.main))}`,
    'server:',
    `  port: ${port}`,
    ...serverSettings.map((l) => `  ${l}`),
    'seo:',
    '  site_name: "Tolvern"',
    `  site_url: ${q(`http://localhost:${port}`)}`,
    '',
  ].join('\n');
}

module.exports = { root, loadKeys, authorsOf, startRelay, publishAll, signAll, demoEvents, siteConfig };
