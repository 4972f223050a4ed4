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
      const statuses = splitResponses(text).map((r) => r.status);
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

// The responses in a raw reply, one after another, framed by Content-Length or
// chunked encoding (a response framed by neither runs to the end).
function splitResponses(text) {
  const out = [];
  let at = 0;
  while (at < text.length) {
    const m = /^HTTP\/1\.[01] (\d{3})[^\r\n]*\r\n/.exec(text.slice(at, at + 200));
    if (!m) break;
    const end = text.indexOf('\r\n\r\n', at);
    if (end < 0) { out.push({ status: Number(m[1]), head: text.slice(at) }); break; }
    const head = text.slice(at, end);
    const status = Number(m[1]);
    out.push({ status, head });
    at = end + 4;
    const cl = /\r\ncontent-length:\s*(\d+)/i.exec(head);
    if (status === 304 || status === 204 || (status >= 100 && status < 200)) continue;
    if (/\r\ntransfer-encoding:\s*chunked/i.test(head)) {
      for (;;) {
        const eol = text.indexOf('\r\n', at);
        if (eol < 0) return out;
        const size = parseInt(text.slice(at, eol), 16);
        at = eol + 2 + size + 2;
        if (!size) break;
      }
    } else if (cl) {
      at += Number(cl[1]);
    } else {
      break;
    }
  }
  return out;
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

module.exports = { rawRequest, firstResponse, splitResponses };
