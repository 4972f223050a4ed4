// Black-box tests of the HTTP front end: the built server ($SERVER_BIN) runs in a
// temporary working directory with its own config.yaml on a free loopback port.
'use strict';

const { test, before, after, describe } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const net = require('node:net');
const zlib = require('node:zlib');

const REPO = path.resolve(__dirname, '..');
const SERVER_BIN = process.env.SERVER_BIN || path.join(REPO, 'build', 'cmd', 'server', 'server');

const SECURITY_HEADERS = {
  'x-content-type-options': 'nosniff',
  'x-frame-options': 'DENY',
  'x-xss-protection': '1; mode=block',
  'referrer-policy': 'strict-origin-when-cross-origin',
};

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A port that refuses connections: the relays of the test configuration.
async function closedPortURL() {
  return `ws://127.0.0.1:${await freePort()}`;
}

function makeWorkdir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'http-test-'));
  for (const sub of ['templates', 'static']) {
    const src = path.join(REPO, sub);
    if (fs.existsSync(src)) fs.cpSync(src, path.join(dir, sub), { recursive: true });
  }
  return dir;
}

async function writeConfig(dir, port, serverExtra = []) {
  const relay = await closedPortURL();
  fs.writeFileSync(path.join(dir, 'config.yaml'), [
    'wiki_index: naddr1qqxnzdesxqmnxvpexqunzvpcqyt8wumn8ghj7un9d3shjtnwdaehgu3wvfskueqzypve7elhmamff3sr5mgxxms4a0rppkmhmn7504h96pfcdkpplvl2jqcyqqq823cnmhuld',
    'relays:',
    `  feeds: ${relay}`,
    `  profiles: ${relay}`,
    `  contactform: ${relay}`,
    'feed:',
    `  relay: ${relay}`,
    'articles:',
    `  relay: ${relay}`,
    'server:',
    `  port: ${port}`,
    '  script_cdn: https://cdn.test.example',
    ...serverExtra.map((l) => `  ${l}`),
    '',
  ].join('\n'));
}

// Starts the server; resolves once it answers HTTP.
async function startServer(dir, port, args = ['-config', 'config.yaml']) {
  const child = spawn(SERVER_BIN, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { out.stdout += d; });
  child.stderr.on('data', (d) => { out.stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      await request(port, 'GET', '/health');
      break;
    } catch (e) {
      if (child.exitCode !== null || Date.now() > deadline) {
        child.kill('SIGKILL');
        throw new Error(`server did not start: ${out.stdout}\n${out.stderr}`);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  return { child, out, exited };
}

function request(port, method, urlPath, headers = {}, body, localAddress) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers, agent: false, localAddress }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.setTimeout(10000, () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function rawExchange(port, data) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const chunks = [];
    sock.on('data', (c) => chunks.push(c));
    sock.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    sock.on('error', (e) => (chunks.length ? resolve(Buffer.concat(chunks).toString('latin1')) : reject(e)));
    sock.setTimeout(10000, () => sock.destroy(new Error('timeout')));
    sock.write(data);
  });
}

function logLines(text) {
  return text.split('\n').filter(Boolean).map((l) => { try { return JSON.parse(l); } catch { return { raw: l }; } });
}

function assertSecurityHeaders(res, what) {
  for (const [k, v] of Object.entries(SECURITY_HEADERS)) assert.equal(res.headers[k], v, `${what}: ${k}`);
  assert.equal(res.headers['content-security-policy'],
    "default-src 'self'; script-src 'self' https://cdn.test.example; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'self';",
    `${what}: csp`);
}

const haveBinary = fs.existsSync(SERVER_BIN);

describe('running server', { skip: !haveBinary && `no server binary at ${SERVER_BIN}` }, () => {
  let dir, port, srv;

  before(async () => {
    dir = makeWorkdir();
    port = await freePort();
    await writeConfig(dir, port, ['max_connections_per_address: 40']);
    fs.mkdirSync(path.join(dir, 'cache', 'media'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'cache', 'media', 'clip.txt'), 'media file bytes');
    srv = await startServer(dir, port);
  });

  after(async () => {
    if (srv && srv.child.exitCode === null) {
      srv.child.kill('SIGKILL');
      await srv.exited;
    }
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('route table', async () => {
    const cases = [
      // [method, path, status, content type, body (string or RegExp) or null]
      ['GET', '/', 200, 'text/html; charset=utf-8', /<html/i],
      ['GET', '/blog', 503, 'text/plain; charset=utf-8', 'Page not ready\n'],
      ['GET', '/articles', 503, 'text/plain; charset=utf-8', 'Page not ready\n'],
      ['GET', '/nonexistent', 404, 'text/html; charset=utf-8', /<html/i],
      ['GET', '/blog/', 404, 'text/html; charset=utf-8', /<html/i],
      ['GET', '/wiki/never-stored', 404, 'text/html; charset=utf-8', /<html/i],
      ['GET', '/config.yaml', 404, 'text/html; charset=utf-8', /<html/i],
      ['GET', '/health', 200, 'text/plain; charset=utf-8', 'OK'],
      ['POST', '/health', 200, 'text/plain; charset=utf-8', 'OK'],
      ['GET', '/metrics', 200, 'text/plain', /^cache_size [1-9]\d*\nfeed_items \d+\n$/],
      // The sitemap lists the pages the server publishes (here only those it has without relays).
      ['GET', '/sitemap.xml', 200, 'application/xml',
        /^<\?xml version="1.0" encoding="UTF-8"\?>\n<urlset xmlns="http:\/\/www.sitemaps.org\/schemas\/sitemap\/0.9">\n(  <url><loc>https:\/\/tolvern.example\/[^<]*<\/loc>(<lastmod>[^<]+<\/lastmod>)?<\/url>\n)*<\/urlset>\n?$/],
      // robots.txt names the sitemap by its absolute URL (the default seo.site_url here).
      ['GET', '/robots.txt', 200, 'text/plain', 'User-agent: *\nAllow: /\nSitemap: https://tolvern.example/sitemap.xml\n'],
      // Item pages, feeds and search (no relay answers here).
      ['GET', '/articles/never-stored', 404, 'text/html; charset=utf-8', /<html/i],
      ['GET', '/ebooks/', 404, 'text/html; charset=utf-8', /<html/i],
      ['GET', '/feeds/blog.atom', 503, 'text/plain; charset=utf-8', 'Page not ready\n'],
      ['GET', '/feeds/other.atom', 404, 'text/html; charset=utf-8', /<html/i],
      ['GET', '/search?q=anything', 200, 'text/html; charset=utf-8', /Nothing found for “anything”/],
      ['GET', '/favicon.ico', 200, 'image/svg+xml', null],
      ['GET', '/static/', 200, 'text/html; charset=utf-8', /<pre>|<html/i],
      ['GET', '/static/missing.css', 404, 'text/plain; charset=utf-8', '404 page not found\n'],
      ['GET', '/cache/media/', 400, 'text/plain; charset=utf-8', 'Invalid path\n'],
      ['GET', '/cache/media/clip.txt', 200, 'text/plain; charset=utf-8', 'media file bytes'],
      ['GET', '/cache/media/absent.png', 404, 'text/plain; charset=utf-8', '404 page not found\n'],
      ['GET', '/cache/media/..%5c..%5cconfig.yaml', 400, 'text/plain; charset=utf-8', 'invalid URL path\n'],
      ['PUT', '/contact', 405, 'text/plain; charset=utf-8', 'Method not allowed\n'],
      ['GET', '/api/contact', 405, 'text/plain; charset=utf-8', 'Method not allowed\n'],
    ];
    for (const [method, p, status, ctype, body] of cases) {
      const res = await request(port, method, p);
      const what = `${method} ${p}`;
      assert.equal(res.status, status, what);
      assert.equal(res.headers['content-type'], ctype, what);
      if (typeof body === 'string') assert.equal(res.body.toString(), body, what);
      else if (body) assert.match(res.body.toString(), body, what);
      assertSecurityHeaders(res, what);
    }
  });

  test('redirects keep the query and carry the security headers', async () => {
    const cases = [
      ['/wiki', '/wiki/'],
      ['/wiki?lang=en', '/wiki/?lang=en'],
      ['//blog', '/blog'],
      ['//blog?x=1', '/blog?x=1'],
      ['/static', '/static/'],
      ['/cache/media', '/cache/media/'],
      ['/static/../config.yaml', '/config.yaml'],
      ['/cache/media/%2e%2e/%2e%2e/etc/passwd', '/etc/passwd'],
      ['/a/./b/../feed', '/a/feed'],
    ];
    for (const [from, to] of cases) {
      const res = await request(port, 'GET', from);
      assert.equal(res.status, 301, from);
      assert.equal(res.headers.location, to, from);
      assertSecurityHeaders(res, from);
    }
  });

  test('pages: content negotiation and conditional requests', async () => {
    const plain = await request(port, 'GET', '/');
    const gz = await request(port, 'GET', '/', { 'Accept-Encoding': 'gzip' });
    const tag = plain.headers.etag;
    const gzTag = gz.headers.etag;
    assert.match(tag, /^"-?[0-9a-f]+"$/);
    assert.notEqual(gzTag, tag);
    assert.equal(zlib.gunzipSync(gz.body).toString(), plain.body.toString());
    assert.match(plain.headers['last-modified'], /^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$/);
    const cases = [
      // [request headers, status, gzip form?]
      [{}, 200, false],
      [{ 'Accept-Encoding': 'gzip, deflate' }, 200, true],
      [{ 'Accept-Encoding': 'x-gzip' }, 200, true],
      [{ 'Accept-Encoding': '*' }, 200, true],
      [{ 'Accept-Encoding': 'br;q=1, gzip;q=0.5' }, 200, true],
      [{ 'Accept-Encoding': 'gzip;q=0' }, 200, false],
      [{ 'Accept-Encoding': '*;q=0' }, 200, false],
      [{ 'Accept-Encoding': 'gzip;q=0.2, identity;q=0.8' }, 200, false],
      [{ 'Accept-Encoding': 'identity;q=0' }, 200, false],  // nothing acceptable: identity all the same
      [{ 'Accept-Encoding': 'deflate' }, 200, false],
      [{ 'If-None-Match': tag }, 304, false],
      [{ 'If-None-Match': `W/${tag}` }, 304, false],
      [{ 'If-None-Match': `"x", ${tag}` }, 304, false],
      [{ 'If-None-Match': '*' }, 304, false],
      [{ 'If-None-Match': '"x"' }, 200, false],
      [{ 'If-None-Match': gzTag }, 200, false],
      [{ 'If-None-Match': gzTag, 'Accept-Encoding': 'gzip' }, 304, true],
      [{ 'If-None-Match': `W/${gzTag}`, 'Accept-Encoding': 'gzip' }, 304, true],
      [{ 'If-None-Match': tag, 'Accept-Encoding': 'gzip' }, 200, true],
    ];
    for (const [headers, status, gzip] of cases) {
      const what = JSON.stringify(headers);
      const res = await request(port, 'GET', '/', headers);
      assert.equal(res.status, status, what);
      assert.equal(res.headers.vary, 'Accept-Encoding', what);
      assert.equal(res.headers.etag, gzip ? gzTag : tag, what);
      assert.equal(res.headers['cache-control'], 'public, max-age=3600', what);
      assertSecurityHeaders(res, what);
      if (status === 304) {
        assert.equal(res.body.length, 0, what);
        assert.equal(res.headers['content-type'], undefined, what);
        continue;
      }
      assert.equal(res.headers['content-encoding'], gzip ? 'gzip' : undefined, what);
      assert.deepEqual(res.body, gzip ? gz.body : plain.body, what);
    }
  });

  test('static CSS, JS and SVG: gzip made once, revalidation headers', async () => {
    const plain = await request(port, 'GET', '/static/style.css');
    const gz = await request(port, 'GET', '/static/style.css', { 'Accept-Encoding': 'gzip' });
    assert.equal(plain.status, 200);
    assert.equal(gz.headers['content-encoding'], 'gzip');
    assert.equal(zlib.gunzipSync(gz.body).toString(), plain.body.toString());
    assert.ok(gz.body.length < plain.body.length / 2);
    for (const res of [plain, gz]) {
      assert.equal(res.headers['cache-control'], 'public, max-age=300');
      assert.equal(res.headers.vary, 'Accept-Encoding');
      assert.equal(res.headers['content-type'], 'text/css; charset=utf-8');
    }
    assert.notEqual(plain.headers.etag, gz.headers.etag);
    assert.equal((await request(port, 'GET', '/static/style.css', { 'If-None-Match': plain.headers.etag })).status, 304);
    assert.equal((await request(port, 'GET', '/static/style.css',
      { 'If-None-Match': gz.headers.etag, 'Accept-Encoding': 'gzip' })).status, 304);
    const again = await request(port, 'GET', '/static/style.css', { 'Accept-Encoding': 'gzip' });
    assert.deepEqual(again.body, gz.body);
    const icon = await request(port, 'GET', '/favicon.ico', { 'Accept-Encoding': 'gzip' });
    assert.equal(icon.headers['content-type'], 'image/svg+xml');
    assert.equal(icon.headers['cache-control'], 'public, max-age=300');
  });

  test('HEAD answers with the header GET sends', async () => {
    const cases = [
      ['/', {}], ['/', { 'Accept-Encoding': 'gzip' }], ['/blog', {}], ['/nonexistent', {}], ['/health', {}],
      ['/metrics', {}], ['/robots.txt', {}], ['/cache/media/clip.txt', {}], ['/wiki', {}], ['//blog', {}],
      ['/static/style.css', {}], ['/static/style.css', { 'Accept-Encoding': 'gzip' }], ['/static/', {}],
    ];
    for (const [p, headers] of cases) {
      const what = `${p} ${JSON.stringify(headers)}`;
      const get = await request(port, 'GET', p, headers);
      const head = await request(port, 'HEAD', p, headers);
      assert.equal(head.status, get.status, what);
      assert.equal(head.body.length, 0, what);
      assert.equal(head.headers['content-length'], String(get.body.length), what);
      const strip = (h) => { const { date, ...rest } = h; return rest; };
      assert.deepEqual(strip(head.headers), strip(get.headers), what);
    }
  });

  test('media files: conditionals and ranges', async () => {
    const full = await request(port, 'GET', '/cache/media/clip.txt');
    assert.equal(full.headers['accept-ranges'], 'bytes');
    const lm = full.headers['last-modified'];
    assert.ok(lm);
    assert.equal((await request(port, 'GET', '/cache/media/clip.txt', { 'If-Modified-Since': lm })).status, 304);
    assert.equal((await request(port, 'GET', '/cache/media/clip.txt',
      { 'If-Unmodified-Since': 'Mon, 01 Jan 2001 00:00:00 GMT' })).status, 412);
    const part = await request(port, 'GET', '/cache/media/clip.txt', { Range: 'bytes=0-4' });
    assert.equal(part.status, 206);
    assert.equal(part.body.toString(), 'media');
    assert.equal(part.headers['content-range'], 'bytes 0-4/16');
    const multi = await request(port, 'GET', '/cache/media/clip.txt', { Range: 'bytes=0-0,6-9' });
    assert.equal(multi.status, 206);
    assert.match(multi.headers['content-type'], /^multipart\/byteranges; boundary=/);
    const bad = await request(port, 'GET', '/cache/media/clip.txt', { Range: 'bytes=100-' });
    assert.equal(bad.status, 416);
    assert.equal(bad.headers['content-range'], 'bytes */16');
  });

  // A 32 MiB media file read at about 1.6 MB/s takes some 20 s: more than the 15 s
  // write limit, which for files counts only time without progress. The reader is
  // a small Python client with a fixed receive buffer, so that the kernel cannot
  // take the file off the server faster than it is read.
  test('a large media file reaches a slow client whole', { timeout: 90000 }, async () => {
    const size = 32 << 20;
    const file = path.join(dir, 'cache', 'media', 'big.bin');
    fs.writeFileSync(file, Buffer.alloc(size, 7));
    const reader = [
      'import socket, sys, time',
      's = socket.socket(socket.AF_INET, socket.SOCK_STREAM)',
      's.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)',
      `s.connect(("127.0.0.1", ${port}))`,
      's.sendall(b"GET /cache/media/big.bin HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n")',
      'rate, total, t0 = 1.6e6, 0, time.time()',
      'while True:',
      '    chunk = s.recv(65536)',
      '    if not chunk: break',
      '    total += len(chunk)',
      '    ahead = total / rate - (time.time() - t0)',
      '    if ahead > 0: time.sleep(ahead)',
      'print(total, round(time.time() - t0, 1))',
    ].join('\n');
    try {
      const r = spawnSync('python3', ['-c', reader], { encoding: 'utf8', timeout: 80000 });
      assert.equal(r.status, 0, r.stderr);
      const [total, seconds] = r.stdout.trim().split(' ').map(Number);
      assert.ok(seconds > 15, `the download took ${seconds} s, not beyond the write limit`);
      assert.ok(total > size && total < size + 1024, `${total} bytes arrived for a ${size}-byte file (in ${seconds} s)`);
    } finally {
      fs.rmSync(file, { force: true });
    }
  });

  test('contact API rejects bad input with plain-text replies', async () => {
    const badJSON = await request(port, 'POST', '/api/contact', { 'Content-Type': 'application/json' }, 'nope');
    assert.equal(badJSON.status, 400);
    assert.match(badJSON.body.toString(), /^Invalid JSON: /);
    const missing = await request(port, 'POST', '/api/contact', { 'Content-Type': 'application/json' }, '{}');
    assert.equal(missing.status, 400);
    assert.equal(missing.body.toString(), 'Event is required\n');
    assertSecurityHeaders(missing, 'api');
    const huge = await request(port, 'POST', '/api/contact', { 'Content-Type': 'application/json' },
      'x'.repeat((1 << 20) + 10));
    assert.equal(huge.status, 413);
  });

  test('oversized headers get 431 and smuggling attempts 400', async () => {
    const big = await rawExchange(port, `GET / HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat((1 << 20) + 8192)}\r\n\r\n`);
    assert.match(big, /^HTTP\/1\.1 431 /);
    const smuggle = await rawExchange(port,
      'POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n');
    assert.match(smuggle, /^HTTP\/1\.1 400 /);
  });

  test('a Transfer-Encoding that does not end in chunked gets 400 and the connection closed', async () => {
    const hidden = 'GET /health HTTP/1.1\r\nHost: x\r\n\r\n';
    const cases = [
      // [Transfer-Encoding lines, body, status]
      [['gzip'], hidden, 400],
      [['identity'], hidden, 400],
      [['chunked, gzip'], hidden, 400],
      [['chunked', 'gzip'], hidden, 400],
      [['chunked, chunked'], `0\r\n\r\n${hidden}`, 400],
      [['gzip, chunked'], `0\r\n\r\n${hidden}`, 501],
    ];
    for (const [lines, body, status] of cases) {
      const what = lines.join(' | ');
      const fields = lines.map((l) => `Transfer-Encoding: ${l}\r\n`).join('');
      const reply = await rawExchange(port, `POST /contact HTTP/1.1\r\nHost: x\r\n${fields}\r\n${body}`);
      assert.match(reply, new RegExp(`^HTTP/1\\.1 ${status} `), what);
      assert.equal(reply.match(/HTTP\/1\.1 /g).length, 1, `${what}: the body is never read as a request`);
      assert.match(reply, /Connection: close/i, what);
    }
  });

  test('one address holding many connections leaves the service to others', async () => {
    // 40 connections per address in this server's configuration; hold 200 idle ones.
    const held = [];
    let closedEarly = 0;
    await Promise.all(Array.from({ length: 200 }, () => new Promise((resolve) => {
      const sock = net.connect({ port, host: '127.0.0.1', localAddress: '127.0.0.1' });
      held.push(sock);
      sock.on('error', () => {});
      sock.on('close', () => { closedEarly++; resolve(); });
      sock.on('connect', () => setTimeout(resolve, 200));
    })));
    try {
      assert.ok(closedEarly >= 160, `${closedEarly} connections beyond the limit were closed`);
      const other = await request(port, 'GET', '/health', {}, undefined, '127.0.0.2');
      assert.equal(other.status, 200);
      assert.equal(other.body.toString(), 'OK');
    } finally {
      for (const s of held) s.destroy();
    }
    // The address gets its service back once its connections end.
    let ok = false;
    for (let i = 0; i < 50 && !ok; i++) {
      try { ok = (await request(port, 'GET', '/health')).status === 200; } catch { await new Promise((r) => setTimeout(r, 20)); }
    }
    assert.ok(ok);
  });

  test('one access log line per request at info', async () => {
    const res = await request(port, 'GET', '/robots.txt?x=1', { 'User-Agent': 'access-log-probe/1.0' });
    let line;
    for (let i = 0; i < 50 && !line; i++) {
      line = logLines(srv.out.stdout).find((l) => l.msg === 'HTTP request' && l.user_agent === 'access-log-probe/1.0');
      if (!line) await new Promise((r) => setTimeout(r, 20));
    }
    assert.ok(line, srv.out.stdout.slice(-2000));
    assert.equal(line.level, 'info');
    assert.equal(line.method, 'GET');
    assert.equal(line.path, '/robots.txt');
    assert.equal(line.status, 200);
    assert.equal(line.bytes, res.body.length);
    assert.ok(Number.isInteger(line.duration));
    assert.match(line.remote_addr, /^(127\.0\.0\.1|\[::ffff:127\.0\.0\.1\]):\d+$/);
  });

  test('SIGTERM shuts down gracefully', async () => {
    srv.child.kill('SIGTERM');
    const { code } = await srv.exited;
    assert.equal(code, 0);
    const msgs = logLines(srv.out.stdout).map((l) => l.msg);
    assert.ok(msgs.includes('Shutting down server...'), srv.out.stdout);
    assert.ok(msgs.includes('Server exited'), srv.out.stdout);
    assert.ok(msgs.includes(`Starting server on port ${port}`));
    assert.ok(msgs.indexOf('Shutting down server...') < msgs.indexOf('Server exited'));
  });
});

describe('start-up failures', { skip: !haveBinary && `no server binary at ${SERVER_BIN}` }, () => {
  test('an undefined flag exits 2', () => {
    const dir = makeWorkdir();
    try {
      const r = spawnSync(SERVER_BIN, ['-nope'], { cwd: dir, encoding: 'utf8', timeout: 10000 });
      assert.equal(r.status, 2);
      assert.match(r.stderr, /flag provided but not defined: -nope/);
      assert.match(r.stderr, /Usage of /);
      assert.equal(r.stdout, '');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a missing or empty config exits 1 with the fatal message', () => {
    const dir = makeWorkdir();
    try {
      const missing = spawnSync(SERVER_BIN, ['-config', 'absent.yaml'], { cwd: dir, encoding: 'utf8', timeout: 10000 });
      assert.equal(missing.status, 1);
      const fatal = logLines(missing.stdout).find((l) => l.level === 'fatal');
      assert.ok(fatal, missing.stdout);
      assert.match(fatal.msg, /^Failed to load config: failed to read config file: /);

      fs.writeFileSync(path.join(dir, 'config.yaml'), '');
      const empty = spawnSync(SERVER_BIN, [], { cwd: dir, encoding: 'utf8', timeout: 10000 });
      assert.equal(empty.status, 1);
      const f2 = logLines(empty.stdout).find((l) => l.level === 'fatal');
      assert.ok(f2, empty.stdout);
      assert.equal(f2.msg, 'Failed to load config: wiki_index is required');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('numbers out of range stop start-up naming their key', async () => {
    const cases = [
      ['server:\n  port: 4294995721', 'server.port must be between 1 and 65535, got 4294995721'],
      ['server:\n  port: -80', 'server.port must be between 1 and 65535, got -80'],
      ['conversion:\n  timeout_seconds: -1', 'conversion.timeout_seconds must be a number of seconds between 1 and'],
      ['cache:\n  refresh_interval_minutes: -5', 'cache.refresh_interval_minutes must be a number of minutes between 1 and'],
    ];
    for (const [yaml, message] of cases) {
      const dir = makeWorkdir();
      try {
        fs.writeFileSync(path.join(dir, 'config.yaml'), `wiki_index: naddr1x\nrelays:\n  feeds: ws://127.0.0.1:9\n${yaml}\n`);
        const r = spawnSync(SERVER_BIN, [], { cwd: dir, encoding: 'utf8', timeout: 10000 });
        assert.equal(r.status, 1, yaml);
        const fatal = logLines(r.stdout).find((l) => l.level === 'fatal');
        assert.ok(fatal, r.stdout);
        assert.ok(fatal.msg.startsWith(`Invalid config: ${message}`), fatal.msg);
        assert.ok(!r.stdout.includes('Starting server'), yaml);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    }
  });

  test('the access log can be turned off', async () => {
    const dir = makeWorkdir();
    const p = await freePort();
    await writeConfig(dir, p, ['access_log: false']);
    const s = await startServer(dir, p);
    try {
      await request(p, 'GET', '/robots.txt', { 'User-Agent': 'quiet-probe' });
      s.child.kill('SIGTERM');
      await s.exited;
      assert.ok(!s.out.stdout.includes('"HTTP request"'), s.out.stdout.slice(-2000));
      assert.ok(s.out.stdout.includes('Server exited'));
    } finally {
      if (s.child.exitCode === null) s.child.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the run launcher: the open line once the server listens, a clear message for a taken port', async () => {
    const dir = makeWorkdir();
    const launcher = path.join(REPO, 'tools', 'demo', 'demo.js');
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, r));
    try {
      await writeConfig(dir, 8080);  // the launcher's --port replaces it
      const taken = spawnSync(process.execPath, [launcher, '--server', SERVER_BIN, '--config', path.join(dir, 'config.yaml'),
        '--port', String(blocker.address().port)], { cwd: dir, encoding: 'utf8', timeout: 15000 });
      assert.equal(taken.status, 1);
      assert.match(taken.stderr, new RegExp(`port ${blocker.address().port} is already in use .*--port N`));
      assert.ok(!taken.stdout.includes('open http'), taken.stdout);

      const p = await freePort();
      const child = spawn(process.execPath, [launcher, '--server', SERVER_BIN, '--config', path.join(dir, 'config.yaml'),
        '--port', String(p)], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      const opened = new Promise((resolve, reject) => {
        child.stdout.on('data', async (d) => {
          out += d;
          if (!out.includes(`run: open http://localhost:${p}/`)) return;
          // At the moment the line appears the server answers.
          try { resolve((await request(p, 'GET', '/health')).status); } catch (e) { reject(e); }
        });
        child.on('exit', () => reject(new Error(`launcher exited: ${out}`)));
      });
      try {
        assert.equal(await opened, 200);
        assert.ok(out.indexOf('Starting server on port') < out.indexOf('run: open http'), out);
      } finally {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
    } finally {
      blocker.close();
      fs.rmSync(dir, { recursive: true, force: true });
      fs.rmSync(path.join(REPO, '.demo', 'config.port.yaml'), { force: true });
    }
  });

  test('a port in use ends with "Server failed"', async () => {
    const dir = makeWorkdir();
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, r));  // all interfaces, like the server
    try {
      await writeConfig(dir, blocker.address().port);
      const r = spawnSync(SERVER_BIN, [], { cwd: dir, encoding: 'utf8', timeout: 15000 });
      assert.equal(r.status, 1);
      const fatal = logLines(r.stdout).find((l) => l.level === 'fatal');
      assert.ok(fatal, r.stdout);
      assert.match(fatal.msg, /^Server failed: /);
    } finally {
      blocker.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

// The contact routes against a real relay (tests/lib/relay.js) seeded with a
// repository announcement signed by nostr-tools.
describe('contact routes with a real relay', { skip: !haveBinary && `no server binary at ${SERVER_BIN}` }, () => {
  const { generateSecretKey, getPublicKey, finalizeEvent, verifyEvent } = require('nostr-tools/pure');
  const { Relay, useWebSocketImplementation } = require('nostr-tools/relay');
  const nip19 = require('nostr-tools/nip19');
  useWebSocketImplementation(require('ws'));

  let relayProc, relayURL, dir, port, srv, owner, maintainer;

  async function startRelay() {
    const child = spawn(process.execPath, [path.join(REPO, 'tests/lib/relay.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
    const url = await new Promise((resolve, reject) => {
      let buf = '';
      child.stdout.on('data', (d) => {
        buf += d;
        const m = buf.match(/PORT (\d+)/);
        if (m) resolve(`ws://127.0.0.1:${m[1]}`);
      });
      child.on('exit', (code) => reject(new Error(`relay exited with ${code}`)));
    });
    return { child, url };
  }

  async function query(filter) {
    const relay = await Relay.connect(relayURL);
    try {
      return await new Promise((resolve) => {
        const events = [];
        const sub = relay.subscribe([filter], {
          onevent: (e) => events.push(e),
          oneose: () => { sub.close(); resolve(events); },
        });
      });
    } finally {
      relay.close();
    }
  }

  before(async () => {
    ({ child: relayProc, url: relayURL } = await startRelay());
    owner = generateSecretKey();
    maintainer = getPublicKey(generateSecretKey());
    const announcement = finalizeEvent({
      kind: 30617, created_at: Math.floor(Date.now() / 1000), content: '',
      tags: [['d', 'site-repo'], ['relays', relayURL], ['maintainers', maintainer]],
    }, owner);
    const relay = await Relay.connect(relayURL);
    await relay.publish(announcement);
    relay.close();
    const naddr = nip19.naddrEncode({ kind: 30617, pubkey: getPublicKey(owner), identifier: 'site-repo', relays: [relayURL] });

    dir = makeWorkdir();
    port = await freePort();
    await writeConfig(dir, port);
    const cfg = fs.readFileSync(path.join(dir, 'config.yaml'), 'utf8')
      .replace(/ws:\/\/127\.0\.0\.1:\d+/g, relayURL);
    fs.writeFileSync(path.join(dir, 'config.yaml'), `${cfg}repo_announcement: ${naddr}\n`);
    srv = await startServer(dir, port);
  });

  after(async () => {
    if (srv && srv.child.exitCode === null) {
      srv.child.kill('SIGTERM');
      await srv.exited;
    }
    if (relayProc) relayProc.kill('SIGTERM');
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('GET /contact renders the page', async () => {
    const res = await request(port, 'GET', '/contact');
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-type'], 'text/html; charset=utf-8');
    assertSecurityHeaders(res, 'contact');
  });

  test('the form publishes a signed kind 1621 issue', async () => {
    const body = new URLSearchParams({ subject: '  Broken link ', content: 'The page is gone.', labels: ' bug , ,docs ' }).toString();
    const res = await request(port, 'POST', '/contact', { 'Content-Type': 'application/x-www-form-urlencoded' }, body);
    assert.equal(res.status, 200);
    const coord = `30617:${getPublicKey(owner)}:site-repo`;
    const issues = await query({ kinds: [1621], '#a': [coord] });
    assert.equal(issues.length, 1);
    const issue = issues[0];
    assert.ok(verifyEvent(issue));
    assert.equal(issue.content, 'The page is gone.');
    assert.deepEqual(issue.tags, [['a', coord], ['p', getPublicKey(owner)], ['p', maintainer],
      ['subject', 'Broken link'], ['t', 'bug'], ['t', 'docs']]);
    assert.ok(res.body.toString().includes(issue.id), 'the page shows the event id');

    const blank = await request(port, 'POST', '/contact', { 'Content-Type': 'application/x-www-form-urlencoded' },
      'subject=Hi&content=+++');
    assert.equal(blank.status, 200);
    assert.match(blank.body.toString(), /Subject and message are required/);
  });

  test('the API relays a visitor-signed note and refuses bad ones', async () => {
    const visitor = generateSecretKey();
    const note = finalizeEvent({ kind: 1, created_at: Math.floor(Date.now() / 1000), tags: [], content: 'hi "there"' }, visitor);
    const ok = await request(port, 'POST', '/api/contact', { 'Content-Type': 'application/json' }, JSON.stringify({ event: note }));
    assert.equal(ok.status, 200);
    assert.equal(ok.headers['content-type'], 'application/json');
    assert.equal(ok.body.toString(), `{"success": true, "event_id": "${note.id}"}`);
    assert.equal((await query({ ids: [note.id] })).length, 1);

    const cases = [
      [JSON.stringify({ event: { ...note, content: 'altered' } }), 'Invalid event signature\n'],
      [JSON.stringify({ event: finalizeEvent({ kind: 0, created_at: 1, tags: [], content: '{}' }, visitor) }),
        'Invalid event kind: expected 1, got 0\n'],
      ['{"other": 1}', 'Event is required\n'],
    ];
    for (const [payload, reply] of cases) {
      const res = await request(port, 'POST', '/api/contact', { 'Content-Type': 'application/json' }, payload);
      assert.equal(res.status, 400, reply);
      assert.equal(res.body.toString(), reply);
    }
  });
});
