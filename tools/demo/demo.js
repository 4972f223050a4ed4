#!/usr/bin/env node
// Runs the demo site: a local relay on 127.0.0.1, seeded through the protocol
// with the demo content, and the server pointed at it.
//
//   node tools/demo/demo.js [--server build/cmd/server/server] [--port 8080] [-- server flags...]
//
// The demo authors' keys are generated on first run and kept in .demo/keys.json
// (never committed). Ctrl-C stops the server and the relay.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const site = require('./site');
const { startViewer } = require('./viewer');

function parseArgs(argv) {
  const out = { server: path.join(site.root, 'build/cmd/server/server'), port: 8080, serverArgs: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--') { out.serverArgs = argv.slice(i + 1); break; }
    if (argv[i] === '--server') out.server = argv[++i];
    else if (argv[i] === '--port') out.port = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return out;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const dataDir = path.join(site.root, '.demo');
  const keys = site.loadKeys(dataDir);

  const relay = await site.startRelay();
  process.on('exit', relay.stop);
  const events = site.demoEvents(keys, relay.url);
  const refused = await site.publishAll(relay.url, events);
  refused.forEach((r) => console.error(`demo: relay refused ${r}`));

  // The links to the event viewer resolve: a small viewer reads the demo relay.
  const viewer = await startViewer(relay.url);
  const configPath = path.join(dataDir, 'config.yaml');
  fs.writeFileSync(configPath, site.siteConfig({ relayURL: relay.url, keys, port: args.port, viewerURL: viewer.url }));
  console.log(`demo: relay ${relay.url} seeded with ${events.length - refused.length} events; event viewer ${viewer.url}`);

  const server = spawn(args.server, ['-config', configPath, ...args.serverArgs], { cwd: site.root, stdio: 'inherit' });
  console.log(`demo: open http://localhost:${args.port}/  (Ctrl-C stops the server and the relay)`);
  const stop = () => server.kill('SIGTERM');
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  server.on('exit', (code, signal) => {
    viewer.stop();
    relay.stop();
    process.exit(code ?? (signal ? 1 : 0));
  });
}

main().catch((err) => {
  console.error(`demo: ${err.message}`);
  process.exit(1);
});
