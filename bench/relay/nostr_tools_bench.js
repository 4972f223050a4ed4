#!/usr/bin/env node
// The reference side of the relay benchmark, timed over several runs:
//   - "nostr-tools": SimplePool.querySync, which checks every event's signature
//     and filter match and de-duplicates by id;
//   - "verify only": nostr-tools' verifyEvent over the same events, without I/O;
//   - "raw": a bare `ws` client that counts the relay's EVENT messages until EOSE,
//     with no parsing or checks: what the relay itself costs.
//
//   node bench/relay/nostr_tools_bench.js <relay-url> <kind> <limit> <runs>
//
// Prints one JSON line:
//   {"nostr_tools":[{"events":n,"seconds":s},...],"verify_seconds":[...],
//    "raw_seconds":[...],"max_rss_bytes":n}
'use strict';

const WebSocket = require('ws');
const { SimplePool, useWebSocketImplementation } = require('nostr-tools/pool');
const { verifyEvent } = require('nostr-tools/pure');

useWebSocketImplementation(WebSocket);

function seconds(start) { return Number(process.hrtime.bigint() - start) / 1e9; }

function rawQuery(url, filter) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    let count = 0;
    const start = process.hrtime.bigint();
    ws.on('open', () => ws.send(JSON.stringify(['REQ', 'raw', filter])));
    ws.on('message', (data) => {
      const text = data.toString();
      if (text.startsWith('["EVENT"')) count++;
      else if (text.startsWith('["EOSE"')) {
        const s = seconds(start);
        ws.close();
        resolve({ events: count, seconds: s });
      }
    });
    ws.on('error', reject);
  });
}

async function main() {
  const [url, kind, limit, runs] = process.argv.slice(2);
  const filter = { kinds: [Number(kind)], limit: Number(limit) };
  const out = { nostr_tools: [], verify_seconds: [], raw_seconds: [] };
  let sample = [];
  for (let i = 0; i < Number(runs); i++) {
    const pool = new SimplePool();
    const start = process.hrtime.bigint();
    const events = await pool.querySync([url], filter, { maxWait: 600000 });
    const s = seconds(start);
    out.nostr_tools.push({ events: new Set(events.map((e) => e.id)).size, seconds: s });
    pool.close([url]);
    sample = events;
  }
  for (let i = 0; i < Number(runs); i++) {
    const copies = sample.map((e) => ({ id: e.id, pubkey: e.pubkey, created_at: e.created_at, kind: e.kind,
      tags: e.tags, content: e.content, sig: e.sig }));  // verifyEvent caches its answer on the object
    const start = process.hrtime.bigint();
    for (const e of copies) if (!verifyEvent(e)) throw new Error('event failed verification');
    out.verify_seconds.push(seconds(start));
  }
  for (let i = 0; i < Number(runs); i++) out.raw_seconds.push((await rawQuery(url, filter)).seconds);
  out.max_rss_bytes = process.resourceUsage().maxRSS * 1024;
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
}

main().catch((err) => {
  process.stderr.write(`nostr_tools_bench: ${err.stack || err.message}\n`);
  process.exit(1);
});
