#!/usr/bin/env node
// The reference side of the relay benchmark: the same query with nostr-tools
// (SimplePool.querySync verifies every event's signature and matches it against
// the filter, then de-duplicates by id), timed over several runs.
//
//   node bench/relay/nostr_tools_bench.js <relay-url> <kind> <limit> <runs>
//
// Prints one JSON line: {"runs":[{"events":n,"seconds":s},...],"max_rss_bytes":n}
'use strict';

const WebSocket = require('ws');
const { SimplePool, useWebSocketImplementation } = require('nostr-tools/pool');

useWebSocketImplementation(WebSocket);

async function main() {
  const [url, kind, limit, runs] = process.argv.slice(2);
  const filter = { kinds: [Number(kind)], limit: Number(limit) };
  const out = [];
  for (let i = 0; i < Number(runs); i++) {
    const pool = new SimplePool();
    const start = process.hrtime.bigint();
    const events = await pool.querySync([url], filter, { maxWait: 120000 });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const unique = new Set(events.map((e) => e.id)).size;
    out.push({ events: unique, seconds });
    pool.close([url]);
  }
  process.stdout.write(JSON.stringify({ runs: out, max_rss_bytes: process.resourceUsage().maxRSS * 1024 }) + '\n');
  process.exit(0);
}

main().catch((err) => {
  process.stderr.write(`nostr_tools_bench: ${err.stack || err.message}\n`);
  process.exit(1);
});
