#!/usr/bin/env node
// A real Nostr relay for tests and the demo: @nostr-relay/core with an in-memory
// SQLite store on `ws`, bound to 127.0.0.1.
//
//   node tests/lib/relay.js [--port N] [--default-limit N]
//
// Prints "PORT <n>" on standard output once it listens (port 0, the default,
// picks a free port). Stops on SIGTERM or SIGINT, or when standard input closes
// (when it is a pipe).
// --default-limit sets the limit used for filters without one (default 100);
// a filter's own limit is capped at ten times that.
//
// The relay applies NIP-09 deletions itself and does not keep kind 5 events, and
// answers malformed events with NOTICE rather than OK false.
'use strict';

const fs = require('node:fs');
const { NostrRelay } = require('@nostr-relay/core');
const { EventRepositorySqlite } = require('@nostr-relay/event-repository-sqlite');
const { Validator } = require('@nostr-relay/validator');
const { createOutgoingNoticeMessage } = require('@nostr-relay/common');
const { WebSocketServer } = require('ws');

function parseArgs(argv) {
  const out = { port: 0, defaultLimit: 100 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--port') out.port = Number(argv[++i]);
    else if (argv[i] === '--default-limit') out.defaultLimit = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return out;
}

// A parent that holds our standard input through a pipe stops us by closing it;
// with /dev/null (stdio 'ignore') or a terminal, only signals stop us.
function stdinIsPipe() {
  try {
    const st = fs.fstatSync(0);
    return st.isFIFO() || st.isSocket();
  } catch {
    return false;
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const repository = new EventRepositorySqlite(':memory:', { defaultLimit: args.defaultLimit });
  await repository.init();
  const relay = new NostrRelay(repository, {
    filterResultCacheTtl: 0,
    eventHandlingResultCacheTtl: 0,
    maxSubscriptionsPerClient: 1000,
    logLevel: 3, // errors only
  });
  const validator = new Validator({ maxFilterKindsLength: 100, maxContentLength: 1 << 20, maxNumberOfTags: 10000 });

  const wss = new WebSocketServer({ host: '127.0.0.1', port: args.port, maxPayload: 16 * 1024 * 1024 });
  wss.on('connection', (ws) => {
    relay.handleConnection(ws);
    ws.on('message', async (data) => {
      try {
        const message = await validator.validateIncomingMessage(data);
        await relay.handleMessage(ws, message);
      } catch (err) {
        if (ws.readyState === 1) ws.send(JSON.stringify(createOutgoingNoticeMessage(String(err && err.message))));
      }
    });
    ws.on('close', () => relay.handleDisconnect(ws));
    ws.on('error', () => { /* the close handler cleans up */ });
  });

  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    for (const c of wss.clients) c.terminate();
    wss.close();
    relay.destroy().catch(() => {}).finally(() => process.exit(0));
    setTimeout(() => process.exit(0), 1000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (stdinIsPipe()) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }

  wss.on('listening', () => {
    process.stdout.write(`PORT ${wss.address().port}\n`);
  });
  wss.on('error', (err) => {
    process.stderr.write(`relay: ${err.message}\n`);
    process.exit(1);
  });
}

main().catch((err) => {
  process.stderr.write(`relay: ${err.stack || err.message}\n`);
  process.exit(1);
});
