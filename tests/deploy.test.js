// The shipped nginx configuration in front of the server: TLS with a throwaway
// certificate on loopback; pages, 304s and gzip must pass through, the
// operational endpoints are never cached, and a changed page reaches clients
// within the promised minute.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const https = require('node:https');
const zlib = require('node:zlib');
const { execFileSync, spawn } = require('node:child_process');
const { startSite, freePort, waitFor } = require('./lib/site');
const { publishAll, signAll } = require('../tools/demo/site');

function which(cmd) {
  for (const dir of ['/usr/sbin', '/usr/bin', '/sbin', '/bin', ...(process.env.PATH || '').split(':')]) {
    const p = path.join(dir, cmd);
    if (fs.existsSync(p)) return p;
  }
  return null;
}

const nginxBin = which('nginx');
const opensslBin = which('openssl');
const skip = nginxBin && opensslBin ? false : 'nginx or openssl is not installed';

function request(port, pathname, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = https.get({ host: '127.0.0.1', port, path: pathname, headers: { host: 'tolvern.example', ...headers }, rejectUnauthorized: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
  });
}

// Runs the shipped nginx configuration on loopback in front of `run` (a site from
// startSite). Resolves { tlsPort, plainPort, stop }.
async function startNginx(run) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nginx-test-'));
  fs.chmodSync(dir, 0o755);
  execFileSync(opensslBin, ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=tolvern.example',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
  const tlsPort = await freePort();
  const plainPort = await freePort();
  const serverPort = new URL(run.base).port;
  let site = fs.readFileSync(path.join(__dirname, '..', 'deploy', 'nginx.conf'), 'utf8');
  site = site
    .replace(/server 127\.0\.0\.1:8080;/, `server 127.0.0.1:${serverPort};`)
    .replace(/listen 80;/, `listen 127.0.0.1:${plainPort};`)
    .replace(/listen 443 ssl http2;/, `listen 127.0.0.1:${tlsPort} ssl http2;`)
    .replace(/^\s*listen \[::\].*$/gm, '')
    .replace('/etc/ssl/tolvern/fullchain.pem', path.join(dir, 'cert.pem'))
    .replace('/etc/ssl/tolvern/privkey.pem', path.join(dir, 'key.pem'))
    .replace('/var/cache/nginx/tolvern', path.join(dir, 'cache'));
  fs.writeFileSync(path.join(dir, 'site.conf'), site);
  fs.writeFileSync(path.join(dir, 'nginx.conf'), [
    'worker_processes 1;',
    `pid ${path.join(dir, 'nginx.pid')};`,
    `error_log ${path.join(dir, 'error.log')} warn;`,
    'events { worker_connections 256; }',
    'http {',
    `  access_log off;`,
    `  client_body_temp_path ${path.join(dir, 'body')};`,
    `  proxy_temp_path ${path.join(dir, 'proxy')};`,
    `  fastcgi_temp_path ${path.join(dir, 'fastcgi')};`,
    `  uwsgi_temp_path ${path.join(dir, 'uwsgi')};`,
    `  scgi_temp_path ${path.join(dir, 'scgi')};`,
    `  include ${path.join(dir, 'site.conf')};`,
    '}',
    '',
  ].join('\n'));
  const nginx = spawn(nginxBin, ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-g', 'daemon off;'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let nginxErr = '';
  nginx.stderr.on('data', (d) => { nginxErr += d; });
  const stop = async () => {
    if (nginx.exitCode === null) {
      nginx.kill('SIGQUIT');
      await new Promise((r) => nginx.once('exit', r));
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitFor(async () => (await request(tlsPort, '/health')).status === 200, 15000, `nginx to answer (${nginxErr})`);
  } catch (err) {
    await stop();
    throw err;
  }
  return { tlsPort, plainPort, stop };
}

test('nginx with the shipped config serves pages, 304s and gzip over TLS', { skip }, async () => {
  const run = await startSite();
  let nginx;
  try {
    nginx = await startNginx(run);
    const { tlsPort, plainPort } = nginx;
    const page = await request(tlsPort, '/wiki/glossary');
    assert.equal(page.status, 200);
    assert.match(page.body.toString(), /A signed JSON object/);
    assert.equal(page.headers['content-security-policy'].startsWith("default-src 'self';"), true);
    assert.equal(page.headers['strict-transport-security'], 'max-age=31536000');
    // Kept by the proxy although the server says max-age=3600 (for browsers).
    assert.equal((await request(tlsPort, '/wiki/glossary')).headers['x-cache-status'], 'HIT');

    const again = await request(tlsPort, '/wiki/glossary', { 'if-none-match': page.headers.etag });
    assert.equal(again.status, 304);
    assert.equal(again.body.length, 0);

    const gz = await request(tlsPort, '/wiki/glossary', { 'accept-encoding': 'gzip' });
    assert.equal(gz.status, 200);
    assert.equal(gz.headers['content-encoding'], 'gzip');
    assert.equal(zlib.gunzipSync(gz.body).toString(), page.body.toString());

    // A client without gzip, or refusing it, never gets the compressed copy from the cache.
    for (const headers of [{}, { 'accept-encoding': 'gzip;q=0' }, { 'accept-encoding': 'identity' }]) {
      const plain = await request(tlsPort, '/wiki/glossary', headers);
      assert.equal(plain.headers['content-encoding'], undefined, JSON.stringify(headers));
      assert.equal(plain.body.toString(), page.body.toString());
    }

    // The operational endpoints are never cached: each answer is the instance's own.
    for (const p of ['/health', '/metrics']) {
      for (let i = 0; i < 2; i++) {
        const res = await request(tlsPort, p);
        assert.equal(res.status, 200, p);
        assert.equal(res.headers['x-cache-status'], undefined, p);
        assert.equal(res.headers['cache-control'], 'no-store', p);
      }
    }

    const redirect = await fetch(`http://127.0.0.1:${plainPort}/wiki/glossary?x=1`, { redirect: 'manual' });
    assert.equal(redirect.status, 301);
    assert.match(redirect.headers.get('location'), /^https:\/\/[^/]+\/wiki\/glossary\?x=1$/);
  } finally {
    if (nginx) await nginx.stop();
    await run.stop();
  }
});

// The guide promises pages through the proxy at most one minute behind the
// instance. Page cycles run every minute here, so this takes a little over one.
test('a page updated on the relay reaches clients through nginx within a minute of the instance', { skip, timeout: 240000 }, async () => {
  let templates;
  const run = await startSite({ extend: (t) => { templates = t; return t; }, pageMinutes: 1 });
  let nginx;
  try {
    nginx = await startNginx(run);
    const { tlsPort } = nginx;
    const before = await request(tlsPort, '/wiki/glossary');
    assert.equal(before.status, 200);
    assert.equal((await request(tlsPort, '/wiki/glossary')).headers['x-cache-status'], 'HIT');

    const old = templates.find((t) => t.kind === 30818 && t.tags.some(([k, v]) => k === 'd' && v === 'glossary'));
    const updated = { ...old, created_at: Math.floor(Date.now() / 1000), content: `${old.content}\nRevised: proxy freshness check.\n` };
    assert.deepEqual(await publishAll(run.relay.url, signAll([updated], run.keys)), []);

    // The instance rebuilds the page in its next cycle...
    await waitFor(async () => (await (await fetch(`${run.base}/wiki/glossary`)).text()).includes('proxy freshness check'),
      130000, 'the instance to rebuild the page');
    const rebuiltAt = Date.now();
    // ...and nginx serves it at most one minute later.
    await waitFor(async () => (await request(tlsPort, '/wiki/glossary')).body.toString().includes('proxy freshness check'),
      65000, 'nginx to serve the rebuilt page');
    const lag = Date.now() - rebuiltAt;
    assert.ok(lag <= 62000, `nginx was ${lag} ms behind the instance`);
    const gz = await request(tlsPort, '/wiki/glossary', { 'accept-encoding': 'gzip' });
    assert.ok(zlib.gunzipSync(gz.body).toString().includes('proxy freshness check'), 'the gzip variant too');
  } finally {
    if (nginx) await nginx.stop();
    await run.stop();
  }
});
