#!/usr/bin/env node
// A relay whose misbehaviour is switched on and off while a server reads from it,
// bound to 127.0.0.1.
//
//   node tests/lib/hostilerelay.js [--events FILE] [--port N]
//
// Prints "PORT <n>" once it listens (port 0, the default, picks a free port; a
// given port is reused, so a killed relay can be restarted where it was).
// Stops on SIGTERM or SIGINT, or when standard input closes.
//
// It stores the events of --events (a JSON array) and every EVENT a client
// sends, unchecked, keeping only the newest version of a replaceable or
// addressable event, and answers a REQ with the stored events matching any
// filter (newest first, each filter's limit applied), then EOSE.
//
// Control lines on standard input, each answered on standard output:
//   SET <json>   -> "OK SET"   replaces the misbehaviour; {} behaves normally
//   DROPALL      -> "OK DROPALL" drops every open connection
//   FREEZE       -> "OK FREEZE" every open connection stops reading and answering
//                   (pongs included) but stays open, like a dead peer
//   PING         -> "OK PING"
// Misbehaviour (members of the SET object, all optional):
//   before: [..]     raw text messages sent before the answer to every REQ
//                    ("{SUB}" is replaced by the subscription id)
//   beforeHex: [..]  the same as hex bytes, sent as text frames unchecked
//                    (invalid UTF-8)
//   add: [..]        events served as if stored (newest version wins) while set
//   extra: [..]      events sent with every answer, matching or not
//   flood: N         N events with bad signatures sent with every answer,
//                    each matching the REQ's first filter (its first kind and author)
//   forge: true      a forged copy of every matching event (newer, content
//                    "FORGED", same pubkey, id or signature wrong)
//   silent: "tcp"    new connections are accepted and the upgrade never answered
//   silent: "ws"     REQs are accepted and never answered
//   stallOn: TEXT    a REQ whose text holds TEXT is never answered; the relay
//                    prints "STALL" (tests kill it then)
//   closeOn: TEXT    a REQ whose text holds TEXT is answered with CLOSED and
//                    `reason` ("rate-limited: slow down" by default)
//   cutOn: TEXT      a REQ whose text holds TEXT gets `cutAfter` (default 1)
//                    of its events, then the connection is dropped
//   noEoseOn: TEXT   a REQ whose text holds TEXT gets its events, never EOSE
//   emptyOn: [..]    a REQ whose text holds one of these gets only EOSE: a
//                    complete answer with no events
//   generate: [..]   events signed here and served as `add` ones, each entry
//                    {sk, kind, count, size | nested, prefix}: `count` events of
//                    `kind` by the hex secret key sk, d and title "<prefix> <i>",
//                    content `size` bytes of "x" or `nested` levels of [ ]
// Each REQ is printed as "REQ <message>" and each new connection as "CONN <n>".
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const readline = require('node:readline');
const crypto = require('node:crypto');
const { WebSocketServer } = require('ws');
const { matchFilter } = require('nostr-tools/filter');
const { getEventHash, finalizeEvent } = require('nostr-tools/pure');

const args = { port: 0, events: [] };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--port') args.port = Number(process.argv[++i]);
  else if (a === '--events') args.events = JSON.parse(fs.readFileSync(process.argv[++i], 'utf8'));
  else throw new Error(`unknown argument ${a}`);
}

let bad = {};
let connections = 0;
const stored = new Map(); // replacement key -> event

function keyOf(e) {
  if (e.kind === 0 || e.kind === 3 || (e.kind >= 10000 && e.kind < 20000)) return `${e.kind}:${e.pubkey}`;
  if (e.kind >= 30000 && e.kind < 40000) {
    const d = (e.tags.find((t) => t[0] === 'd') || [])[1] || '';
    return `${e.kind}:${e.pubkey}:${d}`;
  }
  return e.id;
}

function store(e) {
  const k = keyOf(e);
  const old = stored.get(k);
  if (!old || old.created_at <= e.created_at) stored.set(k, e);
}
args.events.forEach(store);

function say(line) { process.stdout.write(line + '\n'); }

function matching(filters) {
  const out = new Map();
  const view = new Map(stored);
  for (const e of bad.add || []) {
    const old = view.get(keyOf(e));
    if (!old || old.created_at <= e.created_at) view.set(keyOf(e), e);
  }
  const all = [...view.values()];
  for (const f of filters) {
    let list = all.filter((e) => matchFilter(f, e));
    list.sort((a, b) => b.created_at - a.created_at);
    if (typeof f.limit === 'number' && f.limit > 0) list = list.slice(0, f.limit);
    for (const e of list) if (!out.has(e.id)) out.set(e.id, e);
  }
  return [...out.values()];
}

const hex = (n) => crypto.randomBytes(n).toString('hex');

function forged(e, i) {
  const f = { ...e, created_at: e.created_at + 1000, content: `FORGED ${i}` };
  if (i % 2) {
    f.id = getEventHash(f); // the id fits, the signature does not
  } else {
    f.id = hex(32); // neither fits
  }
  return f;
}

// Events matching the filter (as far as kind, author, d and ids go) with random signatures.
function floodFor(filter, n) {
  const kind = filter.kinds ? filter.kinds[0] : 1;
  const pubkey = filter.authors ? filter.authors[0] : hex(32);
  const tags = filter['#d'] ? [['d', filter['#d'][0]]] : [['d', 'flood']];
  const now = Math.floor(Date.now() / 1000);
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push({ id: filter.ids ? filter.ids[0] : hex(32), pubkey, created_at: now - i, kind, tags, content: `FORGED flood ${i}`, sig: hex(64) });
  }
  return out;
}

// Large signed events made here, so that tests need not pass them around.
function generated({ sk, kind, count = 1, size = 0, nested = 0, prefix = 'generated' }) {
  const key = Uint8Array.from(Buffer.from(sk, 'hex'));
  const now = Math.floor(Date.now() / 1000);
  const content = nested ? '['.repeat(nested) + ']'.repeat(nested) : 'x'.repeat(size);
  return Array.from({ length: count }, (_, i) => finalizeEvent({
    kind, created_at: now - i, tags: kind >= 30000 ? [['d', `${prefix}-${i}`], ['title', `${prefix} ${i}`]] : [], content,
  }, key));
}

function send(ws, msg) {
  if (ws.readyState === 1 && !ws.frozen) ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
}

function handleReq(ws, text, subId, filters) {
  if (bad.silent === 'ws') return;
  if (bad.stallOn && text.includes(bad.stallOn)) {
    say('STALL');
    return;
  }
  if (bad.closeOn && text.includes(bad.closeOn)) {
    send(ws, ['CLOSED', subId, bad.reason || 'rate-limited: slow down']);
    return;
  }
  if ((bad.emptyOn || []).some((t) => text.includes(t))) {
    send(ws, ['EOSE', subId]);
    return;
  }
  if (bad.cutOn && text.includes(bad.cutOn)) {
    for (const e of matching(filters).slice(0, bad.cutAfter || 1)) send(ws, ['EVENT', subId, e]);
    setTimeout(() => ws.terminate(), 50);
    return;
  }
  for (const raw of bad.before || []) send(ws, raw.split('{SUB}').join(subId));
  for (const h of bad.beforeHex || []) if (ws.readyState === 1) ws.send(Buffer.from(h, 'hex'), { binary: false });
  const events = matching(filters);
  if (bad.flood && filters.length) for (const e of floodFor(filters[0], bad.flood)) send(ws, ['EVENT', subId, e]);
  if (bad.forge) events.forEach((e, i) => send(ws, ['EVENT', subId, forged(e, i)]));
  for (const e of bad.extra || []) send(ws, ['EVENT', subId, e]);
  for (const e of events) send(ws, ['EVENT', subId, e]);
  if (bad.noEoseOn && text.includes(bad.noEoseOn)) return;
  send(ws, ['EOSE', subId]);
}

const server = http.createServer((req, res) => { res.writeHead(404); res.end(); });
const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
const silentSockets = new Set();
server.on('upgrade', (req, socket, head) => {
  if (bad.silent === 'tcp') {
    silentSockets.add(socket);
    socket.on('close', () => silentSockets.delete(socket));
    socket.on('error', () => {});
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});

wss.on('connection', (ws) => {
  connections++;
  say(`CONN ${connections}`);
  ws.on('message', (data) => {
    const text = data.toString();
    let msg;
    try { msg = JSON.parse(text); } catch { return; }
    if (!Array.isArray(msg)) return;
    if (msg[0] === 'REQ') {
      say(`REQ ${text}`);
      handleReq(ws, text, msg[1], msg.slice(2));
    } else if (msg[0] === 'EVENT' && msg[1] && typeof msg[1].id === 'string') {
      store(msg[1]);
      send(ws, ['OK', msg[1].id, true, '']);
    }
  });
  ws.on('error', () => {});
});

const control = readline.createInterface({ input: process.stdin });
control.on('line', (line) => {
  const sp = line.indexOf(' ');
  const cmd = sp < 0 ? line.trim() : line.slice(0, sp);
  if (cmd === 'SET') {
    bad = JSON.parse(line.slice(sp + 1));
    for (const g of bad.generate || []) bad.add = (bad.add || []).concat(generated(g));
    say('OK SET');
  } else if (cmd === 'DROPALL') {
    for (const c of wss.clients) c.terminate();
    for (const s of silentSockets) s.destroy();
    say('OK DROPALL');
  } else if (cmd === 'FREEZE') {
    for (const c of wss.clients) {
      c.frozen = true;
      c._socket.pause();
    }
    say('OK FREEZE');
  } else if (cmd === 'PING') {
    say('OK PING');
  } else if (cmd) {
    say(`ERR ${line}`);
  }
});

let stopping = false;
function stop() {
  if (stopping) return;
  stopping = true;
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
control.on('close', stop);

server.listen(args.port, '127.0.0.1', () => say(`PORT ${server.address().port}`));
server.on('error', (err) => {
  process.stderr.write(`hostilerelay: ${err.message}\n`);
  process.exit(1);
});
