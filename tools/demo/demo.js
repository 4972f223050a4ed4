#!/usr/bin/env node
// Runs the demo site: a local relay on 127.0.0.1, seeded through the protocol
// with the demo content, and the server pointed at it.
//
//   node tools/demo/demo.js --server build/cmd/server/server [-- server flags...]
//
// The demo authors' keys are generated on first run and kept in .demo/keys.json
// (never committed). Ctrl-C stops the server and the relay.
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
const dataDir = path.join(root, '.demo');

function parseArgs(argv) {
  const out = { server: path.join(root, 'build/cmd/server/server'), port: 8080, serverArgs: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--') { out.serverArgs = argv.slice(i + 1); break; }
    if (argv[i] === '--server') out.server = argv[++i];
    else if (argv[i] === '--port') out.port = Number(argv[++i]);
  }
  return out;
}

function loadKeys() {
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const file = path.join(dataDir, 'keys.json');
  if (!fs.existsSync(file)) {
    const keys = { main: bytesToHex(generateSecretKey()), guest: bytesToHex(generateSecretKey()) };
    fs.writeFileSync(file, JSON.stringify(keys, null, 2) + '\n', { mode: 0o600 });
  }
  const keys = JSON.parse(fs.readFileSync(file, 'utf8'));
  return { main: hexToBytes(keys.main), guest: hexToBytes(keys.guest) };
}

function startRelay() {
  return new Promise((resolve, reject) => {
    const relay = spawn(process.execPath, [path.join(root, 'tests/lib/relay.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: relay.stdout });
    lines.on('line', (line) => {
      const m = /^PORT (\d+)/.exec(line);
      if (m) resolve({ relay, port: Number(m[1]) });
    });
    relay.on('exit', (code) => reject(new Error(`relay exited with status ${code}`)));
  });
}

function publishAll(url, events) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const pending = new Map(events.map((e) => [e.id, e]));
    ws.on('open', () => events.forEach((e) => ws.send(JSON.stringify(['EVENT', e]))));
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      if (msg[0] === 'OK') {
        if (!msg[2]) console.error(`demo: relay refused ${msg[1]}: ${msg[3]}`);
        pending.delete(msg[1]);
        if (pending.size === 0) { ws.close(); resolve(); }
      }
    });
    ws.on('error', reject);
    setTimeout(() => reject(new Error('seeding timed out')), 30000).unref();
  });
}

function yamlString(s) { return JSON.stringify(s); }

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const keys = loadKeys();
  const authors = { main: getPublicKey(keys.main), guest: getPublicKey(keys.guest) };

  const { relay, port } = await startRelay();
  const relayURL = `ws://127.0.0.1:${port}`;
  const stopRelay = () => { try { relay.kill('SIGTERM'); } catch { /* already gone */ } };
  process.on('exit', stopRelay);

  const templates = buildSite(authors, relayURL, nip19);
  const signed = templates.map(({ signer, ...e }) => finalizeEvent(e, keys[signer]));
  await publishAll(relayURL, signed);

  const naddr = (kind, d) => nip19.naddrEncode({ kind, pubkey: authors.main, identifier: d, relays: [relayURL] });
  const config = [
    '# Written by tools/demo/demo.js for the local demo relay; rewritten on every run.',
    `wiki_index: ${yamlString(naddr(30040, 'demo-wiki'))}`,
    `blog_index: ${yamlString(naddr(30040, 'demo-blog'))}`,
    `repo_announcement: ${yamlString(naddr(30617, 'tolvern-site'))}`,
    'relays:',
    `  feeds: ${yamlString(relayURL)}`,
    `  profiles: ${yamlString(relayURL)}`,
    `  contactform: ${yamlString(relayURL)}`,
    `link_base_url: ${yamlString('https://viewer.tolvern.example')}`,
    'feed:',
    '  poll_interval_minutes: 1',
    'cache:',
    '  refresh_interval_minutes: 2',
    'articles:',
    `  relay: ${yamlString(relayURL)}`,
    'contact:',
    `  npub: ${yamlString(nip19.npubEncode(authors.main))}`,
    'server:',
    `  port: ${args.port}`,
    'seo:',
    '  site_name: "Tolvern"',
    `  site_url: ${yamlString(`http://localhost:${args.port}`)}`,
    '',
  ].join('\n');
  const configPath = path.join(dataDir, 'config.yaml');
  fs.writeFileSync(configPath, config);

  console.log(`demo: relay ${relayURL} seeded with ${signed.length} events`);
  const server = spawn(args.server, ['-config', configPath, ...args.serverArgs], { cwd: root, stdio: 'inherit' });
  console.log(`demo: open http://localhost:${args.port}/  (Ctrl-C stops the server and the relay)`);

  const forward = (sig) => () => { server.kill(sig); };
  process.on('SIGINT', forward('SIGTERM'));
  process.on('SIGTERM', forward('SIGTERM'));
  server.on('exit', (code, signal) => {
    stopRelay();
    process.exit(code ?? (signal ? 1 : 0));
  });
}

main().catch((err) => {
  console.error(`demo: ${err.message}`);
  process.exit(1);
});
