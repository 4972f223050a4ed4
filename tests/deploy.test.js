// The shipped nginx configuration in front of the server: TLS with a throwaway
// certificate on loopback; pages, 304s and gzip must pass through.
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

test('nginx with the shipped config serves pages, 304s and gzip over TLS', { skip }, async () => {
  const run = await startSite();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nginx-test-'));
  fs.chmodSync(dir, 0o755);
  let nginx;
  try {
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
    nginx = spawn(nginxBin, ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-g', 'daemon off;'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let nginxErr = '';
    nginx.stderr.on('data', (d) => { nginxErr += d; });
    await waitFor(async () => (await request(tlsPort, '/health')).status === 200, 15000, `nginx to answer (${nginxErr})`);

    const page = await request(tlsPort, '/wiki/glossary');
    assert.equal(page.status, 200);
    assert.match(page.body.toString(), /A signed JSON object/);
    assert.equal(page.headers['content-security-policy'].startsWith("default-src 'self';"), true);

    const again = await request(tlsPort, '/wiki/glossary', { 'if-none-match': page.headers.etag });
    assert.equal(again.status, 304);
    assert.equal(again.body.length, 0);

    const gz = await request(tlsPort, '/wiki/glossary', { 'accept-encoding': 'gzip' });
    assert.equal(gz.status, 200);
    assert.equal(gz.headers['content-encoding'], 'gzip');
    assert.equal(zlib.gunzipSync(gz.body).toString(), page.body.toString());

    // A client without gzip never gets the compressed copy from the cache.
    const plain = await request(tlsPort, '/wiki/glossary');
    assert.equal(plain.headers['content-encoding'], undefined);
    assert.equal(plain.body.toString(), page.body.toString());

    const redirect = await fetch(`http://127.0.0.1:${plainPort}/wiki/glossary?x=1`, { redirect: 'manual' });
    assert.equal(redirect.status, 301);
    assert.match(redirect.headers.get('location'), /^https:\/\/[^/]+\/wiki\/glossary\?x=1$/);
  } finally {
    if (nginx && nginx.exitCode === null) {
      nginx.kill('SIGQUIT');
      await new Promise((r) => nginx.once('exit', r));
    }
    await run.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
