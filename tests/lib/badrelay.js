#!/usr/bin/env node
// A scriptable, misbehaving Nostr relay for tests, bound to 127.0.0.1.
//
//   node tests/lib/badrelay.js [--mode MODE] [--events FILE] [--port N]
//                              [--reason TEXT] [--oversize BYTES]
//                              [--tls-cert PEM --tls-key PEM]
//
// Prints "PORT <n>" on standard output once it listens (port 0, the default, picks
// a free port). Stops on SIGTERM or SIGINT, or when standard input (a pipe) closes.
// With --tls-cert and --tls-key it speaks wss:// instead of ws://.
//
// The relay keeps a list of events: those of --events (a JSON array) and every
// EVENT a client sends while the mode accepts events. It stores them as given,
// unchecked, so forged events and kind 5 deletions can be seeded. REQ answers
// are the stored events matching any of the filters (newest first, each
// filter's limit applied), then EOSE, except where the mode says otherwise.
//
// Modes:
//   normal     behaves like a relay (the default)
//   no-eose    sends the matching events, never EOSE
//   closed     answers every REQ with CLOSED "error: go away" (--reason)
//   auth       sends AUTH and answers every REQ with CLOSED "auth-required: ..."
//   refuse     refuses every WebSocket upgrade with HTTP 503
//   silent     accepts connections and never sends anything
//   garbage    sends malformed messages before the events and EOSE
//   oversized  sends one message of --oversize bytes (9 MiB) before the events and EOSE
//   drop       sends the first half of the matching events, then drops the connection
//   reject     answers EVENT with OK false and --reason ("blocked: not allowed")
//   no-ok      never answers EVENT
//   forge      sends forged copies of each matching event (bad id, bad signature)
//              and the stored events that do not match, then the genuine ones and EOSE
//   unknown-sub sends the events under another subscription id, then EOSE
//   no-limit   ignores the filters' limits (sends every matching event), then EOSE
//   freeze     stops reading its connection at the first REQ: no answer, no pong
//
// Control lines on standard input (each answered on standard output):
//   MODE <mode>          -> "OK MODE <mode>"
//   CLEAR                -> "OK CLEAR" (forgets the stored events)
//   DROPALL              -> "OK DROPALL" (drops every open connection)
//   FREEZE               -> "OK FREEZE" (every open connection stops reading and
//                           answering, pongs included, but stays open)
//   PING                 -> "OK PING" (every line printed before it has been read)
// Every message a client sends is echoed on standard output as "RECV <message>",
// and each new connection as "CONN <count>", so tests can check what was sent.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const readline = require('node:readline');
const { WebSocketServer } = require('ws');
const { matchFilter } = require('nostr-tools/filter');
const { getEventHash } = require('nostr-tools/pure');

const MODES = new Set(['normal', 'no-eose', 'closed', 'auth', 'refuse', 'silent', 'garbage', 'oversized',
  'drop', 'reject', 'no-ok', 'forge', 'unknown-sub', 'no-limit', 'freeze']);

function parseArgs(argv) {
  const out = { port: 0, mode: 'normal', events: [], reason: null, oversize: 9 * 1024 * 1024, cert: null, key: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') out.port = Number(argv[++i]);
    else if (a === '--mode') out.mode = argv[++i];
    else if (a === '--events') out.events = JSON.parse(fs.readFileSync(argv[++i], 'utf8'));
    else if (a === '--reason') out.reason = argv[++i];
    else if (a === '--oversize') out.oversize = Number(argv[++i]);
    else if (a === '--tls-cert') out.cert = fs.readFileSync(argv[++i]);
    else if (a === '--tls-key') out.key = fs.readFileSync(argv[++i]);
    else throw new Error(`unknown argument ${a}`);
  }
  if (!MODES.has(out.mode)) throw new Error(`unknown mode ${out.mode}`);
  return out;
}

const args = parseArgs(process.argv.slice(2));
let mode = args.mode;
let stored = args.events.slice();
let connections = 0;

function say(line) { process.stdout.write(line + '\n'); }

function matching(filters) {
  const out = new Map();
  for (const f of filters) {
    let list = stored.filter((e) => matchFilter(f, e));
    list.sort((a, b) => b.created_at - a.created_at);
    if (typeof f.limit === 'number' && f.limit > 0 && mode !== 'no-limit') list = list.slice(0, f.limit);
    for (const e of list) if (!out.has(e.id)) out.set(e.id, e);
  }
  return [...out.values()];
}

function send(ws, msg) {
  if (ws.readyState === 1 && !ws.frozen) ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
}

// A connection that hangs like a dead peer behind a live TCP socket.
function freeze(ws) {
  ws.frozen = true;
  ws._socket.pause();
}

function forgeries(e) {
  const badId = { ...e, content: e.content + ' (changed)' };  // id no longer matches
  const badSig = { ...e, content: e.content + ' (resigned)' };
  badSig.id = getEventHash(badSig);  // id matches, signature does not
  return [badId, badSig];
}

function handleReq(ws, subId, filters) {
  const events = matching(filters);
  switch (mode) {
    case 'silent':
      return;
    case 'freeze':
      freeze(ws);
      return;
    case 'closed':
      send(ws, ['CLOSED', subId, args.reason || 'error: go away']);
      return;
    case 'auth':
      send(ws, ['AUTH', 'challenge-' + subId]);
      send(ws, ['CLOSED', subId, 'auth-required: this relay needs authentication']);
      return;
    case 'garbage':
      send(ws, 'this is not json');
      send(ws, '{"an":"object"}');
      send(ws, '[]');
      send(ws, '[42, "x"]');
      send(ws, JSON.stringify(['EVENT', subId]));
      send(ws, JSON.stringify(['EVENT', subId, 'not an event']));
      send(ws, JSON.stringify(['EVENT', subId, { id: 5, kind: 'x' }]));
      send(ws, JSON.stringify(['EOSE']));
      send(ws, JSON.stringify(['OK', 'abc']));
      send(ws, '["EVENT", "' + subId + '", {"id": "trunc');
      break;
    case 'oversized':
      send(ws, JSON.stringify(['NOTICE', 'x'.repeat(Math.max(0, args.oversize - 14))]));
      break;
    case 'forge':
      for (const e of events) for (const f of forgeries(e)) send(ws, ['EVENT', subId, f]);
      for (const e of stored) if (!filters.some((f) => matchFilter(f, e))) send(ws, ['EVENT', subId, e]);
      break;
    case 'drop': {
      const half = events.slice(0, Math.ceil(events.length / 2));
      for (const e of half) send(ws, ['EVENT', subId, e]);
      setTimeout(() => ws.terminate(), 50);
      return;
    }
    case 'unknown-sub':
      for (const e of events) send(ws, ['EVENT', subId + '-other', e]);
      send(ws, ['EOSE', subId]);
      return;
    default:
      break;
  }
  for (const e of events) send(ws, ['EVENT', subId, e]);
  if (mode !== 'no-eose') send(ws, ['EOSE', subId]);
}

function handleEvent(ws, event) {
  const id = event && typeof event.id === 'string' ? event.id : '';
  if (mode === 'silent' || mode === 'no-ok') return;
  if (mode === 'reject') {
    send(ws, ['OK', id, false, args.reason || 'blocked: not allowed']);
    return;
  }
  if (!stored.some((e) => e.id === id)) stored.push(event);
  send(ws, ['OK', id, true, '']);
}

const notFound = (req, res) => {
  res.writeHead(404);
  res.end();
};
const server = args.cert ? https.createServer({ cert: args.cert, key: args.key }, notFound) : http.createServer(notFound);
server.on('tlsClientError', () => {});
const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
server.on('upgrade', (req, socket, head) => {
  if (mode === 'refuse') {
    socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});

wss.on('connection', (ws) => {
  connections++;
  say(`CONN ${connections}`);
  ws.on('message', (data) => {
    const text = data.toString();
    say(`RECV ${text}`);
    let msg;
    try { msg = JSON.parse(text); } catch { return; }
    if (!Array.isArray(msg)) return;
    if (msg[0] === 'REQ') handleReq(ws, msg[1], msg.slice(2));
    else if (msg[0] === 'EVENT') handleEvent(ws, msg[1]);
  });
  ws.on('error', () => {});
});

const control = readline.createInterface({ input: process.stdin });
control.on('line', (line) => {
  const [cmd, arg] = line.trim().split(/\s+/, 2);
  if (cmd === 'MODE' && MODES.has(arg)) {
    mode = arg;
    say(`OK MODE ${arg}`);
  } else if (cmd === 'CLEAR') {
    stored = [];
    say('OK CLEAR');
  } else if (cmd === 'PING') {
    say('OK PING');
  } else if (cmd === 'DROPALL') {
    for (const c of wss.clients) c.terminate();
    say('OK DROPALL');
  } else if (cmd === 'FREEZE') {
    for (const c of wss.clients) freeze(c);
    say('OK FREEZE');
  } else if (cmd) {
    say(`ERR ${line}`);
  }
});

let stopping = false;
function stop() {
  if (stopping) return;
  stopping = true;
  for (const c of wss.clients) c.terminate();
  server.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A parent holding our standard input through a pipe stops us by closing it;
// with /dev/null (stdio 'ignore') or a terminal only signals stop us.
let stdinIsPipe = false;
try {
  const st = fs.fstatSync(0);
  stdinIsPipe = st.isFIFO() || st.isSocket();
} catch { /* no standard input */ }
if (stdinIsPipe) control.on('close', stop);

server.listen(args.port, '127.0.0.1', () => say(`PORT ${server.address().port}`));
server.on('error', (err) => {
  process.stderr.write(`badrelay: ${err.message}\n`);
  process.exit(1);
});
