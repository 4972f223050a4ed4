#!/usr/bin/env node
// Runs the server for scripts/run.sh: either the demo site (a local relay on
// 127.0.0.1, seeded through the protocol with the demo content, and the server
// pointed at it) or a given configuration file.
//
//   node tools/demo/demo.js [--server build/cmd/server/server] [--port N] [--config FILE] [-- server flags...]
//
// --port N overrides the port (default: the configuration's, else 8080). A port
// already in use is reported before the server starts, and the "open" line is
// printed once the server accepts connections. The demo authors' keys are
// generated on first run and kept in .demo/keys.json (never committed).
// Ctrl-C stops the server and the relay.
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawn } = require('node:child_process');
const site = require('./site');
const { configPort, withPort } = require('./port');
const { startViewer } = require('./viewer');

function parseArgs(argv) {
  const out = { server: path.join(site.root, 'build/cmd/server/server'), port: null, config: null, serverArgs: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--') { out.serverArgs = argv.slice(i + 1); break; }
    if (argv[i] === '--server') out.server = argv[++i];
    else if (argv[i] === '--port') out.port = Number(argv[++i]);
    else if (argv[i] === '--config') out.config = argv[++i];
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (out.port !== null && !(Number.isInteger(out.port) && out.port >= 1 && out.port <= 65535)) {
    throw new Error('--port must be a number from 1 to 65535');
  }
  return out;
}

// Resolves when nothing listens on `port` (on any interface, as the server will).
function portFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', (err) => resolve(err.code !== 'EADDRINUSE' && err.code !== 'EACCES' ? true : err.code));
    probe.listen(port, () => probe.close(() => resolve(true)));
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const sock = net.connect(port, '127.0.0.1');
    sock.once('connect', () => { sock.destroy(); resolve(true); });
    sock.once('error', () => resolve(false));
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const dataDir = path.join(site.root, '.demo');
  let configPath;
  let port;
  let relay = null;
  if (args.config) {
    const text = fs.readFileSync(args.config, 'utf8');
    port = args.port ?? configPort(text);
    configPath = args.config;
    if (args.port !== null) {
      fs.mkdirSync(dataDir, { recursive: true });
      configPath = path.join(dataDir, 'config.port.yaml');
      fs.writeFileSync(configPath, withPort(text, port));
    }
  } else {
    port = args.port ?? 8080;
  }
  const free = await portFree(port);
  if (free !== true) {
    const why = free === 'EACCES' ? 'may not be used by this user' : 'is already in use by another program';
    throw new Error(`port ${port} ${why}; stop that program or choose another port: ./scripts/run.sh --port N`);
  }

  let viewer = null;
  if (!args.config) {
    const keys = site.loadKeys(dataDir);
    relay = await site.startRelay();
    process.on('exit', relay.stop);
    const events = site.demoEvents(keys, relay.url);
    const refused = await site.publishAll(relay.url, events);
    refused.forEach((r) => console.error(`demo: relay refused ${r}`));
    // The links to the event viewer resolve: a small viewer reads the demo relay.
    viewer = await startViewer(relay.url);
    configPath = path.join(dataDir, 'config.yaml');
    fs.writeFileSync(configPath, site.siteConfig({ relayURL: relay.url, keys, port, viewerURL: viewer.url }));
    console.log(`demo: relay ${relay.url} seeded with ${events.length - refused.length} events; event viewer ${viewer.url}`);
  }

  const server = spawn(args.server, ['-config', configPath, ...args.serverArgs], { cwd: site.root, stdio: 'inherit' });
  let exited = false;
  let listening = false;
  const stop = () => server.kill('SIGTERM');
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  server.on('exit', (code, signal) => {
    exited = true;
    if (viewer) viewer.stop();
    if (relay) relay.stop();
    if (code && !listening) console.error(`run: the server stopped before it listened on port ${port} (its log is above)`);
    process.exit(code ?? (signal ? 1 : 0));
  });
  while (!exited && !listening) {
    listening = await accepts(port);
    if (!listening) await new Promise((r) => setTimeout(r, 100));
  }
  if (listening) {
    const what = args.config ? '' : ' (Ctrl-C stops the server and the relay)';
    console.log(`${args.config ? 'run' : 'demo'}: open http://localhost:${port}/${what}`);
  }
}

main().catch((err) => {
  console.error(`run: ${err.message}`);
  process.exit(1);
});
