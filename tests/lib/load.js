// A small HTTP load generator: `concurrency` workers on keep-alive connections,
// each sending GETs to paths chosen by `pick()` one after another until `stop()`
// says so. Every response is read to its end and checked against Content-Length.
'use strict';

const http = require('node:http');

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function summary(latencies) {
  const s = Float64Array.from(latencies).sort();
  return { n: s.length, p50: percentile(s, 50), p90: percentile(s, 90), p99: percentile(s, 99), max: s.length ? s[s.length - 1] : NaN };
}

// One GET. Resolves { status, bytes, ms, headers } or { error, started } where started
// tells whether response headers had arrived before the failure (a cut reply).
function getOnce(agent, url, headers = {}) {
  const t0 = process.hrtime.bigint();
  return new Promise((resolve) => {
    let started = false;
    const req = http.get(url, { agent, headers }, (res) => {
      started = true;
      let bytes = 0;
      res.on('data', (d) => { bytes += d.length; });
      res.on('end', () => {
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        const want = res.headers['content-length'];
        if (want !== undefined && Number(want) !== bytes) resolve({ error: 'short body', started, status: res.statusCode });
        else resolve({ status: res.statusCode, bytes, ms, headers: res.headers });
      });
      res.on('aborted', () => resolve({ error: 'aborted', started, status: res.statusCode }));
      res.on('error', (err) => resolve({ error: err.code || err.message, started, status: res.statusCode }));
    });
    req.setTimeout(60000, () => req.destroy(new Error('timeout')));
    req.on('error', (err) => resolve({ error: err.code || err.message, started }));
  });
}

// Runs until stop() is true. Returns { requests, statuses: {code: n}, errors: {what: n},
// cut (replies that started and did not finish), latency summary, bad: [first few 5xx] }.
async function runLoad({ base, pick, concurrency = 16, stop, headers, onResult }) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: concurrency });
  const stats = { requests: 0, statuses: {}, errors: {}, cut: 0, bad: [], latencies: [] };
  const worker = async () => {
    while (!stop()) {
      const p = pick();
      const r = await getOnce(agent, base + p, headers ? headers(p) : {});
      stats.requests++;
      if (r.error) {
        stats.errors[r.error] = (stats.errors[r.error] || 0) + 1;
        if (r.started) stats.cut++;
        // A refused connection repeats at once; do not spin on it.
        await new Promise((res) => setTimeout(res, 5));
      } else {
        stats.statuses[r.status] = (stats.statuses[r.status] || 0) + 1;
        stats.latencies.push(r.ms);
        if (r.status >= 500 && stats.bad.length < 20) stats.bad.push(`${r.status} ${p}`);
      }
      if (onResult) onResult(p, r);
    }
  };
  await Promise.all(Array.from({ length: concurrency }, worker));
  agent.destroy();
  stats.latency = summary(stats.latencies);
  delete stats.latencies;
  return stats;
}

module.exports = { runLoad, getOnce, summary, percentile };
