// A minimal event viewer for the demo: answers the links that converted
// content and the feed point to (/events?id=<nevent, naddr, note or hex id>
// and /events?d=<d tag>) with the event read from the demo relay, so that no
// link on the demo site is dead. Listens on 127.0.0.1 only.
'use strict';

const http = require('node:http');
const WebSocket = require('ws');
const nip19 = require('nostr-tools/nip19');

// One REQ to the relay; the events until EOSE (or 5 seconds).
function query(relayURL, filter) {
  return new Promise((resolve) => {
    const ws = new WebSocket(relayURL);
    const events = [];
    const done = () => { clearTimeout(timer); ws.terminate(); resolve(events); };
    const timer = setTimeout(done, 5000);
    ws.on('open', () => ws.send(JSON.stringify(['REQ', 'v', filter])));
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      if (msg[0] === 'EVENT') events.push(msg[2]);
      if (msg[0] === 'EOSE' || msg[0] === 'CLOSED') done();
    });
    ws.on('error', done);
  });
}

// The relay filter for an identifier in a link, or null.
function filterFor(params) {
  const d = params.get('d');
  if (d !== null) return { kinds: [30818], '#d': [d] };
  const id = params.get('id') || '';
  if (/^[0-9a-f]{64}$/.test(id)) return { ids: [id] };
  try {
    const { type, data } = nip19.decode(id);
    if (type === 'note') return { ids: [data] };
    if (type === 'nevent') return { ids: [data.id] };
    if (type === 'naddr') return { kinds: [data.kind], authors: [data.pubkey], '#d': [data.identifier] };
  } catch { /* not an identifier */ }
  return null;
}

const escape = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function page(title, body) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escape(title)}</title>`
    + '<meta name="viewport" content="width=device-width, initial-scale=1"></head>'
    + `<body style="font-family: sans-serif; max-width: 50rem; margin: 2rem auto; padding: 0 1rem"><main>${body}</main></body></html>`;
}

function render(events) {
  const e = events.sort((a, b) => b.created_at - a.created_at)[0];
  const title = (e.tags.find((t) => t[0] === 'title') || [])[1] || `Event of kind ${e.kind}`;
  return page(title, `<h1>${escape(title)}</h1>`
    + `<p>Kind ${e.kind} by <code>${escape(nip19.npubEncode(e.pubkey))}</code>, ${new Date(e.created_at * 1000).toISOString()}</p>`
    + `<pre style="white-space: pre-wrap">${escape(e.content)}</pre>`
    + `<details><summary>Event</summary><pre>${escape(JSON.stringify(e, null, 2))}</pre></details>`);
}

// Starts the viewer; resolves to { url, stop }.
function startViewer(relayURL, port = 0) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://viewer');
    const filter = url.pathname === '/events' ? filterFor(url.searchParams) : null;
    const events = filter ? await query(relayURL, filter) : [];
    const found = events.length > 0;
    res.writeHead(found ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(found ? render(events) : page('Not found', '<h1>Not found</h1><p>The demo relay has no such event.</p>'));
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(port, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() });
    });
  });
}

module.exports = { startViewer, filterFor };
