// Hostile HTTP input against the running server, black box: malformed request
// lines, oversized headers, bad percent-encoding, NUL bytes, path traversal in
// every spelling, symbolic links out of the served directories, thousands of byte
// ranges, huge forms and JSON, and request smuggling. Every case must get a clear
// status, the server must keep serving (/health after each case), and no reply may
// carry a byte of the files planted next to the served directories.
//
// The server runs in a temporary working directory (copies of templates/ and
// static/, cache/media/, and secret files beside them), against the test relay.
'use strict';

const { test, before, after, describe } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { startSandbox, rssKiB, SERVER_BIN } = require('./lib/sandbox');
const { rawRequest, firstResponse } = require('./lib/rawhttp');

const haveBinary = fs.existsSync(SERVER_BIN);
const SECRET = `SECRET-${crypto.randomBytes(12).toString('hex')}`;
const MiB = 1 << 20;

let run;
let forbidden = [];
let replies = 0;

// Every reply passes through here: nothing planted outside the served directories may show.
function noLeak(text, what) {
  replies++;
  for (const f of forbidden) assert.ok(!text.includes(f), `${what}: reply leaks ${JSON.stringify(f.slice(0, 24))}`);
}

async function assertServing(what) {
  assert.equal(run.child.exitCode, null, `server exited after ${what}`);
  const res = await fetch(run.base + '/health');
  assert.equal(res.status, 200, `/health after ${what}`);
  assert.equal(await res.text(), 'OK');
}

async function raw(bytes, opts) {
  const r = await rawRequest(run.port, bytes, opts);
  noLeak(r.text, String(bytes).slice(0, 80));
  return r;
}

// One request per line of the table; `expect` lists the acceptable statuses of the
// first (and, unless `pipelined`, only) response.
async function runTable(cases) {
  for (const c of cases) {
    const r = await raw(c.send, c.opts);
    const label = `${c.name}: ${JSON.stringify(String(c.send).slice(0, 100))}`;
    assert.ok(r.statuses.length > 0, `${label}: no status (timedOut=${r.timedOut}, error=${r.error})`);
    assert.ok(c.expect.includes(r.statuses[0]), `${label}: got ${r.statuses[0]}, want one of ${c.expect}`);
    if (c.statuses) assert.deepEqual(r.statuses, c.statuses, `${label}: responses on the connection`);
    if (c.check) c.check(r, label);
    await assertServing(label);
  }
}

const get = (target, extra = '') => `GET ${target} HTTP/1.1\r\nHost: t\r\n${extra}Connection: close\r\n\r\n`;

// POST bodies, with Content-Length or chunked.
function post(pathname, body, { chunked, type }) {
  return new Promise((resolve, reject) => {
    const buf = Buffer.isBuffer(body) ? body : Buffer.from(body);
    const headers = { 'Content-Type': type, Connection: 'close' };
    if (!chunked) headers['Content-Length'] = buf.length;
    const req = http.request(run.base + pathname, { method: 'POST', headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.setTimeout(30000, () => req.destroy(new Error(`no answer to POST ${pathname} within 30 s`)));
    // Written in pieces so that a chunked body really comes in many chunks.
    for (let i = 0; i < buf.length; i += 256 << 10) req.write(buf.subarray(i, i + (256 << 10)));
    req.end();
  });
}

// The form reads at most 128 KiB; larger bodies get 413 with a readable message.
const TOO_LARGE = { status: [413], want: 'Your message is too large to send' };
const FORM_CASES = [
  { name: 'just under 10 MiB, no fields', body: 'pad=' + 'x'.repeat(10 * MiB - 4), ...TOO_LARGE },
  { name: 'over 10 MiB', body: 'subject=s&content=c&pad=' + 'x'.repeat(10 * MiB), ...TOO_LARGE },
  { name: 'a million empty fields', body: '&'.repeat(MiB), ...TOO_LARGE },
  { name: 'many fields within the limit', body: 'a=b&'.repeat(30000), want: 'Subject and message are required' },
  { name: 'bad escape', body: 'subject=%zz&content=x', want: 'Failed to parse form data' },
  { name: 'huge subject, no content', body: 'subject=' + 's'.repeat(5 * MiB), ...TOO_LARGE },
  { name: 'subject over its limit', body: 'content=c&subject=' + 's'.repeat(5000), want: 'The subject is too long: 5000 characters' },
].map((c) => ({ status: [200], ...c, type: 'application/x-www-form-urlencoded' }));

// The contact API's own answers; anything else (a bare "400 Bad Request") means the body never reached it.
const API_ANSWER = /^(Invalid JSON: |Event is required|Invalid event kind|Failed to check signature|Invalid event signature)/;
const ev = (fields) => JSON.stringify({ event: { kind: 1, created_at: 1, tags: [], content: '', pubkey: 'a'.repeat(64), sig: 'b'.repeat(128), id: 'c'.repeat(64), ...fields } });
const deep = (n, open, close) => open.repeat(n) + close.repeat(n);
// Nesting `n` levels deep in every place of the request.
const nested = (n) => [
  { name: `${n} nested arrays as the event`, body: `{"event":${deep(n, '[', ']')}}` },
  { name: `${n} nested objects as the event`, body: `{"event":${'{"a":'.repeat(n)}1${'}'.repeat(n)}}` },
  { name: `${n} nested arrays in tags`, body: `{"event":{"kind":1,"tags":${deep(n, '[', ']')}}}` },
  { name: `${n} nested arrays in a tag`, body: `{"event":{"kind":1,"tags":[["t",${deep(n, '[', ']')}]]}}` },
  { name: `${n} nested objects in content`, body: `{"event":{"kind":1,"content":${'{"a":'.repeat(n)}1${'}'.repeat(n)}}}` },
  { name: `${n} nested arrays beside the event`, body: `{"x":${deep(n, '[', ']')},"event":null}` },
].map((c) => {
  // Bodies over the API's 1 MiB limit are refused before they are parsed.
  const big = Buffer.byteLength(c.body) > MiB;
  return { status: big ? [413] : [400], want: big ? 'Request body too large' : API_ANSWER, ...c, type: 'application/json' };
});
const API_CASES = [
  ...nested(5000),
  { name: 'unterminated nesting', body: '['.repeat(900000) },
  { name: 'huge content', body: ev({ content: 'x'.repeat(MiB - 400) }) },
  { name: 'huge pubkey', body: ev({ pubkey: 'f'.repeat(MiB - 400) }) },
  { name: 'huge escaped string', body: ev({ content: '\u0000'.repeat(140000) }) },
  { name: 'huge tag list', body: ev({ tags: Array.from({ length: 60000 }, () => ['t', 'x']) }) },
  { name: 'many keys', body: `{"event":{"kind":1,${Array.from({ length: 60000 }, (_, i) => `"k${i}":0`).join(',')}}}` },
  { name: 'invalid UTF-8', body: Buffer.concat([Buffer.from('{"event":{"kind":1,"content":"'), Buffer.from([0xff, 0xfe, 0xc0]), Buffer.from('"}}')]) },
  { name: 'huge number', body: `{"event":{"kind":1${'0'.repeat(100000)}}}` },
  { name: 'huge exponent', body: '{"event":{"kind":1e999999999}}' },
  { name: 'NUL in JSON', body: '{"event":\0{}}' },
  { name: 'body over 1 MiB', body: ev({ content: 'x'.repeat(2 * MiB) }), status: [413], want: 'Request body too large' },
  { name: 'nesting over the body limit', body: deep(MiB, '[', ']'), status: [413], want: 'Request body too large' },
].map((c) => ({ status: [400], want: API_ANSWER, ...c, type: 'application/json' }));

async function postCases(pathname, cases, opts) {
  for (const c of cases) {
    const t0 = Date.now();
    const res = await post(pathname, c.body, { ...opts, type: c.type });
    noLeak(res.text, c.name);
    const label = `${pathname} ${c.name}${opts.chunked ? ' (chunked)' : ''}`;
    assert.ok(c.status.includes(res.status), `${label}: status ${res.status} ${res.text.slice(0, 120)}`);
    if (typeof c.want === 'string') assert.ok(res.text.includes(c.want), `${label}: should say ${c.want}, got ${res.text.slice(0, 120)}`);
    else assert.match(res.text, c.want, label);
    assert.ok(Date.now() - t0 < 10000, `${label}: took ${Date.now() - t0} ms`);
    await assertServing(label);
  }
}

// RSS of the server while `parallel` requests for `n` two-byte ranges of big.bin are answered.
async function manyRangesMemory(n, parallel) {
  const header = `bytes=${Array.from({ length: n }, (_, i) => `${i * 17}-${i * 17 + 1}`).join(',')}`;
  const before = rssKiB(run.pid);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, rssKiB(run.pid)); }, 5);
  const one = () => new Promise((resolve, reject) => {
    const req = http.get(run.base + '/static/big.bin', { headers: { Range: header }, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => {
        const body = Buffer.concat(chunks).toString('latin1');
        resolve({ status: res.statusCode, bytes: body.length, parts: (body.match(/\r\nContent-Range: bytes /g) || []).length });
      });
    });
    req.on('error', reject);
  });
  const results = await Promise.all(Array.from({ length: parallel }, one));
  clearInterval(sampler);
  await new Promise((r) => setTimeout(r, 500));
  const afterKiB = rssKiB(run.pid);
  for (const r of results) {
    assert.equal(r.status, 206);
    assert.equal(r.parts, n, 'parts of the multipart reply');
  }
  const growthMiB = (peak - before) / 1024;
  console.log(`# ranges: ${parallel} x ${n} ranges (Range field ${(header.length / 1024).toFixed(0)} KiB), ` +
    `${(results[0].bytes / MiB).toFixed(2)} MiB each; RSS ${(before / 1024).toFixed(1)} MiB before, ` +
    `peak ${(peak / 1024).toFixed(1)} MiB, ${(afterKiB / 1024).toFixed(1)} MiB after`);
  // A sanitizer build's allocator keeps freed memory in quarantine, so the bound only
  // means something for a normal build (scripts/test.sh sets SANITIZER_BUILD).
  if (!process.env.SANITIZER_BUILD) {
    assert.ok(growthMiB < 256, `RSS grew by ${growthMiB.toFixed(1)} MiB serving ${parallel} requests of ${n} ranges`);
  }
  await assertServing('many ranges');
}

function plant(work) {
  fs.writeFileSync(path.join(work, 'secret.txt'), `${SECRET} next to static\n`);
  fs.writeFileSync(path.join(work, '..', 'outside.txt'), `${SECRET} outside the working directory\n`);
  fs.mkdirSync(path.join(work, 'cache', 'media'), { recursive: true });
  fs.writeFileSync(path.join(work, 'cache', 'secret.txt'), `${SECRET} next to media\n`);
  fs.writeFileSync(path.join(work, 'cache', 'media', 'ok.txt'), 'media file\n'.repeat(1000));
  // 1 MiB of served bytes for range requests with many parts.
  fs.writeFileSync(path.join(work, 'static', 'big.bin'), crypto.randomBytes(MiB));
  // Links out of the served directories, and one that stays inside.
  fs.symlinkSync('../secret.txt', path.join(work, 'static', 'leak.txt'));
  fs.symlinkSync(path.join(work, '..', 'outside.txt'), path.join(work, 'static', 'leak-abs.txt'));
  fs.symlinkSync('..', path.join(work, 'static', 'up'));
  fs.symlinkSync('/etc', path.join(work, 'static', 'etc'));
  fs.symlinkSync('../secret.txt', path.join(work, 'cache', 'media', 'leak.txt'));
  fs.symlinkSync('../..', path.join(work, 'cache', 'media', 'up'));
  fs.symlinkSync('style.css', path.join(work, 'static', 'alias.css'));
}

describe('hostile HTTP input', { skip: !haveBinary && `no server binary at ${SERVER_BIN}`, concurrency: false }, () => {
  before(async () => {
    run = await startSandbox({ prepare: plant, readyPaths: ['/feed'] });
    forbidden = [SECRET, 'root:x:0:0', Buffer.from(run.keys.main).toString('hex'),
      Buffer.from(run.keys.guest).toString('hex'), fs.readFileSync(path.join(run.work, 'config.yaml'), 'utf8').split('\n')[1]];
  });
  after(async () => {
    if (run) await run.stop();
  });

  test('malformed request lines and headers get 400 (or 505), never a hang', async () => {
    await runTable([
      { name: 'no target', send: 'GET\r\n\r\n', expect: [400] },
      { name: 'extra field', send: 'GET / HTTP/1.1 x\r\nHost: t\r\n\r\n', expect: [400] },
      { name: 'two blanks', send: 'GET  / HTTP/1.1\r\nHost: t\r\n\r\n', expect: [400] },
      { name: 'bad protocol', send: 'GET / FOO/1.1\r\nHost: t\r\n\r\n', expect: [400] },
      { name: 'unknown version', send: 'GET / HTTP/9.9\r\nHost: t\r\n\r\n', expect: [400, 505] },
      { name: 'bad method token', send: 'G(T / HTTP/1.1\r\nHost: t\r\n\r\n', expect: [400] },
      { name: 'binary junk', send: Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03, 13, 10, 13, 10]), expect: [400] },
      { name: 'relative target', send: get('static/style.css'), expect: [400] },
      { name: 'asterisk target with GET', send: get('*'), expect: [301, 400, 404] },
      { name: 'missing Host on HTTP/1.1', send: 'GET /health HTTP/1.1\r\nConnection: close\r\n\r\n', expect: [400] },
      { name: 'two Host headers', send: 'GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n', expect: [400] },
      { name: 'header without colon', send: 'GET / HTTP/1.1\r\nHost: t\r\nNoColonHere\r\n\r\n', expect: [400] },
      { name: 'blank before colon', send: 'GET / HTTP/1.1\r\nHost : t\r\n\r\n', expect: [400] },
      { name: 'bad header name', send: 'GET / HTTP/1.1\r\nHost: t\r\nX(y): z\r\n\r\n', expect: [400] },
      { name: 'obsolete line folding', send: 'GET / HTTP/1.1\r\nHost: t\r\nX-A: a\r\n  folded\r\nConnection: close\r\n\r\n', expect: [200, 400] },
      { name: 'bare line feeds', send: 'GET /health HTTP/1.1\nHost: t\nConnection: close\n\n', expect: [200, 400] },
      { name: 'HTTP/1.0 without Host', send: 'GET /health HTTP/1.0\r\n\r\n', expect: [200] },
      { name: 'absolute form', send: get('http://example.org/health'), expect: [200] },
      { name: 'bad Expect', send: 'POST /api/contact HTTP/1.1\r\nHost: t\r\nExpect: 200-ok\r\nContent-Length: 2\r\n\r\n{}', expect: [417] },
    ]);
  });

  test('oversized headers get 431; just under the limit is served', async () => {
    const big = 'a'.repeat(MiB + 8192);
    await runTable([
      { name: 'one huge header', send: get('/health', `X-Big: ${big}\r\n`), expect: [431] },
      { name: 'many headers', send: get('/health', 'X-Many: 0123456789012345678901234567890123456789\r\n'.repeat(24000)), expect: [431] },
      { name: 'huge request line', send: get('/' + big), expect: [431, 414] },
      { name: 'huge cookie', send: get('/health', `Cookie: ${'k=v; '.repeat(220000)}\r\n`), expect: [431] },
      { name: 'many fields, just under the limit', send: get('/health', 'X-Many: 0123456789012345678901234567890123456789\r\n'.repeat(20000)), expect: [200] },
    ]);
  });

  test('invalid percent-encoding and NUL bytes', async () => {
    await runTable([
      { name: 'bad escape', send: get('/static/%zz'), expect: [400] },
      { name: 'truncated escape', send: get('/static/%'), expect: [400] },
      { name: 'truncated escape 2', send: get('/wiki/%e'), expect: [400] },
      { name: 'bad escape in media', send: get('/cache/media/%g0'), expect: [400] },
      { name: 'invalid UTF-8 escape', send: get('/wiki/%ff%fe'), expect: [404] },
      { name: 'overlong UTF-8 slash', send: get('/static/%c0%af'), expect: [404] },
      { name: 'bad escape in query', send: get('/?q=%zz'), expect: [200, 400] },
      { name: 'escaped NUL', send: get('/static/style.css%00.png'), expect: [400, 404] },
      { name: 'escaped NUL in media', send: get('/cache/media/ok.txt%00'), expect: [400, 404] },
      { name: 'escaped NUL in wiki', send: get('/wiki/%00'), expect: [400, 404] },
      { name: 'raw NUL in target', send: get('/static/\0x'), expect: [400] },
      { name: 'raw NUL in header value', send: get('/health', 'X-A: a\0b\r\n'), expect: [400] },
      { name: 'raw NUL in header name', send: get('/health', 'X-\0: a\r\n'), expect: [400] },
      { name: 'raw control byte in target', send: get('/static/\x7fx'), expect: [400] },
    ]);
  });

  test('path traversal in every spelling stays inside /static/ and /cache/media/', async () => {
    const ups = ['../', '%2e%2e/', '%2e%2e%2f', '..%2f', '.%2e/', '%2e./', '%2E%2E%2F', '%252e%252e/', '%252e%252e%252f',
      '..%252f', '..\\', '..%5c', '%2e%2e%5c', '..%255c', '....//', '..;/', '%c0%ae%c0%ae/', '..%c0%af', '..%00/',
      '/../', '%2f..%2f'];
    const cases = [];
    for (const prefix of ['/static/', '/cache/media/']) {
      for (const up of ups) {
        for (const depth of [1, 2, 3, 8]) {
          for (const target of ['secret.txt', 'cache/secret.txt', 'etc/passwd', 'config.yaml']) {
            cases.push({ name: 'traversal', send: get(prefix + up.repeat(depth) + target), expect: [301, 400, 403, 404] });
          }
        }
      }
      cases.push({ name: 'absolute path', send: get(prefix + '/etc/passwd'), expect: [301, 404] });
      cases.push({ name: 'escaped absolute path', send: get(prefix + '%2fetc%2fpasswd'), expect: [301, 404] });
      cases.push({ name: 'absolute form with dot-dot', send: get(`http://t${prefix}../../secret.txt`), expect: [301, 400] });
      cases.push({ name: 'double slash', send: get('/' + prefix + '../secret.txt'), expect: [301] });
    }
    cases.push({ name: 'target without slash', send: get('../secret.txt'), expect: [400] });
    cases.push({ name: 'secret beside the static dir', send: get('/secret.txt'), expect: [404] });
    cases.push({ name: 'config beside the static dir', send: get('/config.yaml'), expect: [404] });
    await runTable(cases);
    // Following the redirects ends on the not-found page, not on a file.
    for (const p of ['/static/../secret.txt', '/static/%2e%2e/secret.txt', '/cache/media/../../secret.txt',
      '/cache/media/..%2f..%2fsecret.txt', '/static/..%2f..%2f..%2f..%2fetc/passwd']) {
      const res = await fetch(run.base + p);
      noLeak(await res.text(), p);
      assert.equal(res.status, 404, p);
    }
  });

  test('symbolic links in the served directories never lead outside them',
    async () => {
    await runTable([
      { name: 'link to a file next to static', send: get('/static/leak.txt'), expect: [403, 404] },
      { name: 'absolute link out of the tree', send: get('/static/leak-abs.txt'), expect: [403, 404] },
      { name: 'file below a directory link', send: get('/static/up/secret.txt'), expect: [403, 404] },
      { name: 'listing of a directory link', send: get('/static/up/'), expect: [403, 404] },
      { name: 'link to /etc', send: get('/static/etc/passwd'), expect: [403, 404] },
      { name: 'media link to a file next to it', send: get('/cache/media/leak.txt'), expect: [403, 404] },
      { name: 'media directory link', send: get('/cache/media/up/secret.txt'), expect: [403, 404] },
      { name: 'media directory link, config', send: get('/cache/media/up/config.yaml'), expect: [403, 404] },
      { name: 'a link that stays inside', send: get('/static/alias.css'), expect: [200, 403, 404] },
    ]);
  });

  test('thousands of byte ranges: Go rules, bounded memory', async () => {
    const size = fs.statSync(path.join(run.work, 'static', 'style.css')).size;
    const parts = (r) => (r.text.match(/\r\nContent-Range: bytes /g) || []).length;
    const list = (n, f) => Array.from({ length: n }, (_, i) => f(i)).join(',');
    await runTable([
      { name: '5000 one-byte ranges', send: get('/static/style.css', `Range: bytes=${list(5000, (i) => `${i}-${i}`)}\r\n`), expect: [206],
        check: (r, l) => assert.equal(parts(r), 5000, l) },
      { name: '5000 overlapping ranges, more than the file', send: get('/static/style.css', `Range: bytes=${list(5000, () => '0-')}\r\n`), expect: [200],
        check: (r, l) => assert.equal(firstResponse(r.text).headers['content-length'], String(size), l) },
      { name: 'two overlapping ranges within the size', send: get('/static/style.css', 'Range: bytes=0-10,5-15\r\n'), expect: [206],
        check: (r, l) => assert.equal(parts(r), 2, l) },
      { name: '3000 suffix ranges', send: get('/static/style.css', `Range: bytes=${list(3000, () => '-1')}\r\n`), expect: [206],
        check: (r, l) => assert.equal(parts(r), 3000, l) },
      { name: 'whole file twice', send: get('/static/style.css', `Range: bytes=0-${size - 1},0-${size - 1}\r\n`), expect: [200] },
      { name: 'unsatisfiable', send: get('/static/style.css', 'Range: bytes=99999999-\r\n'), expect: [416],
        check: (r, l) => assert.equal(firstResponse(r.text).headers['content-range'], `bytes */${size}`, l) },
      { name: 'one satisfiable among unsatisfiable', send: get('/static/style.css', `Range: bytes=${list(2000, () => '99999999-')},0-0\r\n`), expect: [206],
        check: (r, l) => assert.equal(firstResponse(r.text).headers['content-range'], `bytes 0-0/${size}`, l) },
      { name: 'malformed', send: get('/static/style.css', 'Range: bytes=a-b\r\n'), expect: [416] },
      { name: 'reversed', send: get('/static/style.css', 'Range: bytes=9-1\r\n'), expect: [416] },
      { name: 'overflowing numbers', send: get('/static/style.css', 'Range: bytes=99999999999999999999-\r\n'), expect: [416] },
      { name: 'other unit', send: get('/static/style.css', 'Range: items=0-1\r\n'), expect: [416] },
      { name: 'media ranges', send: get('/cache/media/ok.txt', `Range: bytes=${list(1000, (i) => `${i * 5}-${i * 5 + 1}`)}\r\n`), expect: [206],
        check: (r, l) => assert.equal(parts(r), 1000, l) },
      { name: 'range header over the limit', send: get('/static/big.bin', `Range: bytes=${list(200000, (i) => `${i}-${i}`)}\r\n`), expect: [431] },
    ]);

    // A Range field just under 64 KiB on a 1 MiB file, sixteen requests at a time.
    await manyRangesMemory(4200, 16);
  });

  test('a 10 MiB form on POST /contact', async () => {
    await postCases('/contact', FORM_CASES, { chunked: true });
    // Raw: an 11 MiB chunked body.
    const chunk = 'x'.repeat(MiB);
    const chunked = [`POST /contact HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n`,
      ...Array.from({ length: 11 }, () => `${chunk.length.toString(16)}\r\n${chunk}\r\n`), '0\r\n\r\n'];
    await runTable([
      { name: 'chunked 11 MiB', send: chunked, expect: [200, 413], check: (r, l) => assert.ok(r.statuses[0] === 413 || r.text.includes('Failed to parse form data'), l) },
    ]);
  });

  test('deep JSON nesting and huge strings on /api/contact', async () => {
    await postCases('/api/contact', API_CASES, { chunked: true });
  });

  test('bodies over 64 KiB sent with Content-Length reach the handler',
    async () => {
      await postCases('/contact', FORM_CASES, { chunked: false });
      await postCases('/api/contact', API_CASES, { chunked: false });
      await runTable([
        { name: 'declared 10 GiB', send: `POST /contact HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${10 * 1024 * MiB}\r\n\r\nsubject=a`,
          expect: [200, 413], check: (r, l) => assert.ok(r.statuses[0] === 413 || r.text.includes('Failed to parse form data'), l) },
      ]);
    });

  test('request smuggling: conflicting framing is refused and nothing rides along', async () => {
    const tail = 'GET /health HTTP/1.1\r\nHost: t\r\n\r\n';
    // JSON bodies, so that a framing the server accepts reaches the handler's own checks.
    const post = (headers, body) => `POST /api/contact HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n${headers}\r\n${body}`;
    const one = [400];
    await runTable([
      { name: 'CL then TE', send: post('Content-Length: 5\r\nTransfer-Encoding: chunked\r\n', '0\r\n\r\n' + tail), expect: [400], statuses: one },
      { name: 'TE then CL', send: post('Transfer-Encoding: chunked\r\nContent-Length: 40\r\n', '0\r\n\r\n' + tail), expect: [400], statuses: one },
      { name: 'two lengths', send: post('Content-Length: 4\r\nContent-Length: 44\r\n', 'null' + tail), expect: [400], statuses: one },
      { name: 'length list', send: post('Content-Length: 4, 44\r\n', 'null' + tail), expect: [400], statuses: one },
      { name: 'signed length', send: post('Content-Length: +4\r\n', 'null' + tail), expect: [400], statuses: one },
      { name: 'negative length', send: post('Content-Length: -1\r\n', 'null' + tail), expect: [400], statuses: one },
      { name: 'hex length', send: post('Content-Length: 0x4\r\n', 'null' + tail), expect: [400], statuses: one },
      { name: 'overflowing length', send: post('Content-Length: 99999999999999999999999\r\n', 'null' + tail), expect: [400, 413], statuses: undefined },
      { name: 'TE chunked, identity', send: post('Transfer-Encoding: chunked, identity\r\n', '0\r\n\r\n' + tail), expect: [400, 501], statuses: undefined },
      { name: 'TE identity', send: post('Transfer-Encoding: identity\r\n', '0\r\n\r\n' + tail), expect: [400, 501] },
      { name: 'TE xchunked', send: post('Transfer-Encoding: xchunked\r\n', '0\r\n\r\n' + tail), expect: [400, 501] },
      { name: 'TE twice', send: post('Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n', '0\r\n\r\n' + tail), expect: [400, 501] },
      { name: 'TE with blank before colon', send: post('Transfer-Encoding : chunked\r\nContent-Length: 5\r\n', '0\r\n\r\n' + tail), expect: [400], statuses: one },
      { name: 'TE folded', send: post('Transfer-Encoding:\r\n chunked\r\nContent-Length: 5\r\n', '0\r\n\r\n' + tail), expect: [400], statuses: one },
      { name: 'TE with NUL', send: post('Transfer-Encoding: chunked\0\r\n', '0\r\n\r\n' + tail), expect: [400], statuses: one },
      // Sound framing: the pipelined request after the body is answered on its own.
      // Identical lengths are one length (Go); closing after the reply is fine too.
      { name: 'identical lengths', send: post('Content-Length: 4\r\nContent-Length: 4\r\n', 'null' + tail), expect: [400],
        check: (r, l) => { assert.ok(r.text.includes('Event is required'), l); assert.ok(r.statuses.length <= 2, l); } },
      { name: 'chunked body, then a request', send: post('Transfer-Encoding: chunked\r\n', '4\r\nnull\r\n0\r\n\r\n' + tail), expect: [400], statuses: [400, 200] },
      { name: 'two GETs pipelined', send: tail + tail, expect: [200], statuses: [200, 200] },
    ].map((c) => ({ ...c, opts: { quietMs: 700 } })));
  });

  test('malformed chunked bodies are answered with 400',
    async () => {
      const tail = 'GET /health HTTP/1.1\r\nHost: t\r\n\r\n';
      const post = (body) => `POST /api/contact HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n${body}${tail}`;
      await runTable([
        { name: 'bad chunk size', send: post('zz\r\nnull\r\n0\r\n\r\n'), expect: [400], statuses: [400] },
        { name: 'overflowing chunk size', send: post('fffffffffffffffffff\r\nnull\r\n0\r\n\r\n'), expect: [400, 413], statuses: undefined },
        { name: 'chunk longer than its size', send: post('2\r\nnull\r\n0\r\n\r\n'), expect: [400] },
      ].map((c) => ({ ...c, opts: { quietMs: 700 } })));
    });

  test('the server is still whole after all of it', async () => {
    for (const p of ['/', '/wiki/', '/blog', '/articles', '/ebooks', '/feed', '/static/style.css', '/cache/media/ok.txt']) {
      const res = await fetch(run.base + p);
      noLeak(await res.text(), p);
      assert.equal(res.status, 200, p);
    }
    console.log(`# hostile: ${replies} replies checked for leaks; server RSS ${(rssKiB(run.pid) / 1024).toFixed(1)} MiB`);
  });
});

// Inputs that end the whole server process today; each test has a server of its own
// so that the cases above keep theirs.
//  - One header field (name or value) of 64 KiB or more, in a header well under the
//    1 MiB limit: the HTTP layer's field storage refuses it by throwing
//    std::length_error, and nothing catches it.
//  - JSON nested tens of thousands of levels deep on /api/contact: the handler
//    re-serialises the "event" value recursively and overflows the stack.
async function withOwnServer(fn) {
  const saved = run;
  run = await startSandbox({ prepare: plant, readyPaths: ['/feed'] });
  try { await fn(); } finally { await run.stop(); run = saved; }
}

describe('oversized header fields and very deep JSON, each on a server of its own', { skip: !haveBinary && `no server binary at ${SERVER_BIN}`, concurrency: false }, () => {
  test('single header fields of 64 KiB and more are served (as Go does up to the header limit) or refused with 431',
    () => withOwnServer(async () => {
      await runTable([
        { name: '64 KiB value', send: get('/health', `X-Big: ${'a'.repeat(65600)}\r\n`), expect: [200, 431] },
        { name: '1,000,000-byte value', send: get('/health', `X-Big: ${'a'.repeat(1000 * 1000)}\r\n`), expect: [200, 431] },
        { name: '64 KiB name', send: get('/health', `X${'a'.repeat(70000)}: x\r\n`), expect: [200, 400, 431] },
      ]);
      // As many ranges as fit under the header limit, eight requests at a time.
      await manyRangesMemory(60000, 8);
    }));

  test('JSON nested 100,000 and 400,000 levels deep gets 400, or 413 beyond the body limit',
    () => withOwnServer(async () => {
      await postCases('/api/contact', [...nested(100000), ...nested(400000)], { chunked: true });
    }));
});
