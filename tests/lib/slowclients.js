#!/usr/bin/env node
// Slow-header clients, run as a child process so that their sockets count against
// its own descriptor limit:
//
//   FD_LIMIT=$(ulimit -n) node tests/lib/slowclients.js PORT COUNT
//
// Opens COUNT connections (fewer if FD_LIMIT does not allow them) to 127.0.0.1:PORT,
// each sending a request header one byte a second, a header long enough never to
// end. Prints "OPEN <n>" once all are connected, then "DONE <json>" when the server
// has closed every one of them (or after 40 s), with how long each connection lived.
'use strict';

const net = require('node:net');

const port = Number(process.argv[2]);
const wanted = Number(process.argv[3] || 2000);
const limit = Number(process.env.FD_LIMIT || 1024);
const count = Math.max(1, Math.min(wanted, limit - 64));
const header = 'GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ' + 'a'.repeat(200);

const conns = [];
let open = 0;
let closed = 0;
let reported = false;

function report() {
  if (reported) return;
  reported = true;
  const lived = conns.filter((c) => c.closedAt && c.openedAt).map((c) => c.closedAt - c.openedAt).sort((a, b) => a - b);
  const got = conns.filter((c) => c.bytesIn > 0).length;
  process.stdout.write('DONE ' + JSON.stringify({
    wanted, count, limit, closed, stillOpen: count - closed, answered: got,
    minMs: lived[0], medianMs: lived[Math.floor(lived.length / 2)], maxMs: lived[lived.length - 1],
  }) + '\n');
  for (const c of conns) c.sock.destroy();
  process.exit(0);
}

for (let i = 0; i < count; i++) {
  const c = { sock: net.connect(port, '127.0.0.1'), openedAt: 0, closedAt: 0, sent: 0, bytesIn: 0 };
  conns.push(c);
  c.sock.on('connect', () => {
    c.openedAt = Date.now();
    c.sock.write(header[c.sent++]);
    if (++open === count) process.stdout.write(`OPEN ${open}\n`);
  });
  c.sock.on('data', (d) => { c.bytesIn += d.length; });
  c.sock.on('error', () => {});
  c.sock.on('close', () => {
    if (c.closedAt) return;
    c.closedAt = Date.now();
    if (++closed === count) report();
  });
}

const tick = setInterval(() => {
  for (const c of conns) {
    if (c.openedAt && !c.closedAt && c.sent < header.length) c.sock.write(header[c.sent++]);
  }
}, 1000);
tick.unref();
setTimeout(report, 40000);
