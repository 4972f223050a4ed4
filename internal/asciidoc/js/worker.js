'use strict';
// A long-lived converter: loads the converters once, then converts one
// document after another, read from standard input and answered on standard
// output, strictly in turn.
//
// Request:  "<kind> <length>\n" and <length> bytes of UTF-8 text
//           (kind "asciidoc", "markdown" or "djot").
// Answer:   "ok <length> <rss>\n" and the HTML, or
//           "err <length> <rss>\n" and what a one-shot converter would have
//           written to standard error before exiting with status 1.
//           rss is the worker's resident set size in bytes after the document.
// The first answer, before any request, is "ready 0 <rss>\n".
// The worker ends at the end of its input.
//
// While a document converts, whatever the converter writes to standard output
// or standard error is collected: output written to standard output comes
// before the HTML, as it would in a one-shot converter's output.
const { converters } = require('./convert.js');

function frame(status, body, write) {
  const bytes = Buffer.from(body, 'utf8');
  const rss = process.memoryUsage.rss();
  write(Buffer.concat([Buffer.from(`${status} ${bytes.length} ${rss}\n`), bytes]));
}

function convertOne(kind, input, out) {
  const c = converters[kind];
  if (!c) return ['err', `unknown kind ${JSON.stringify(kind)}\n`];
  const stdoutWrite = process.stdout.write;
  const stderrWrite = process.stderr.write;
  let captured = '';
  let errors = '';
  const collect = (into) => (chunk, encoding, cb) => {
    const text = typeof chunk === 'string' ? chunk : Buffer.from(chunk).toString('utf8');
    if (into === 'out') captured += text;
    else errors += text;
    if (typeof encoding === 'function') encoding();
    else if (typeof cb === 'function') cb();
    return true;
  };
  process.stdout.write = collect('out');
  process.stderr.write = collect('err');
  try {
    const html = c.convert(input);
    return ['ok', captured + html];
  } catch (err) {
    return ['err', errors + c.failure + (err && err.message) + '\n'];
  } finally {
    process.stdout.write = stdoutWrite;
    process.stderr.write = stderrWrite;
  }
}

function run() {
  for (const c of Object.values(converters)) c.load();
  require('./highlight.js').loadEngine();
  const out = process.stdout.write.bind(process.stdout);
  let pending = Buffer.alloc(0);
  process.stdin.on('data', (chunk) => {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    for (;;) {
      const nl = pending.indexOf(10);
      if (nl < 0) return;
      const [kind, lengthText] = pending.subarray(0, nl).toString('latin1').split(' ');
      const length = Number(lengthText);
      if (!Number.isSafeInteger(length) || length < 0) {
        process.stderr.write('bad request header\n');
        process.exit(2);
      }
      if (pending.length < nl + 1 + length) return;
      const input = pending.subarray(nl + 1, nl + 1 + length).toString('utf8');
      pending = pending.subarray(nl + 1 + length);
      const [status, body] = convertOne(kind, input, out);
      frame(status, body, out);
    }
  });
  process.stdin.on('end', () => process.exit(0));
  frame('ready', '', out);
}

module.exports = { run };
