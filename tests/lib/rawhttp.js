// Raw HTTP/1.1 over a TCP socket, for requests that fetch cannot express:
// malformed request lines, control bytes, conflicting framing headers.
'use strict';

const net = require('node:net');

// Sends `bytes` (string or Buffer, or an array of them written one after another)
// and collects what comes back until the server closes the connection, nothing has
// arrived for `quietMs` after the first byte, or `timeoutMs` passes.
// Resolves { data: Buffer, text, statuses: [codes...], closed, timedOut, error }.
function rawRequest(port, bytes, { quietMs = 1000, timeoutMs = 15000, host = '127.0.0.1' } = {}) {
  return new Promise((resolve) => {
    const chunks = [];
    let closed = false;
    let timedOut = false;
    let error = null;
    let quiet = null;
    const sock = net.connect(port, host);
    const done = () => {
      clearTimeout(overall);
      clearTimeout(quiet);
      sock.destroy();
      const data = Buffer.concat(chunks);
      const text = data.toString('latin1');
      const statuses = [...text.matchAll(/(?:^|\r\n)HTTP\/1\.[01] (\d{3})/g)].map((m) => Number(m[1]));
      resolve({ data, text, statuses, closed, timedOut, error });
    };
    const overall = setTimeout(() => { timedOut = true; done(); }, timeoutMs);
    sock.on('connect', () => {
      const parts = Array.isArray(bytes) ? bytes : [bytes];
      for (const p of parts) sock.write(p);
    });
    sock.on('data', (d) => {
      chunks.push(d);
      clearTimeout(quiet);
      quiet = setTimeout(done, quietMs);
    });
    // A reset while we still write (the server answered early and closed) is normal.
    sock.on('error', (err) => { error = err.code || String(err); });
    sock.on('close', () => { closed = true; done(); });
  });
}

// Headers and body of the first response in a raw reply.
function firstResponse(text) {
  const end = text.indexOf('\r\n\r\n');
  const head = end < 0 ? text : text.slice(0, end);
  const [statusLine, ...lines] = head.split('\r\n');
  const headers = {};
  for (const l of lines) {
    const i = l.indexOf(':');
    if (i > 0) headers[l.slice(0, i).trim().toLowerCase()] = l.slice(i + 1).trim();
  }
  return { statusLine, headers, body: end < 0 ? '' : text.slice(end + 4) };
}

module.exports = { rawRequest, firstResponse };
