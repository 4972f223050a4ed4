'use strict';
// Prints every demo and test document, one per line: "<kind> <name> <hex of
// the UTF-8 text>", kind "asciidoc" or "markdown". Run from the repository root.
const fs = require('node:fs');
const path = require('node:path');
const nip19 = require('nostr-tools/nip19');
const { buildSite } = require('../../../tools/demo/content');
const { hostileEvents } = require('../../../tests/lib/hostile');

const authors = { main: 'a'.repeat(64), guest: 'b'.repeat(64) };
const templates = buildSite(authors, 'ws://127.0.0.1:1', nip19);
const events = templates.concat(hostileEvents(authors, templates));
const kinds = { 30818: 'asciidoc', 30041: 'asciidoc', 30023: 'markdown' };
const out = [];
const add = (kind, name, text) => out.push(`${kind} ${name.replace(/\s/g, '_')} ${Buffer.from(text, 'utf8').toString('hex')}`);
for (const e of events) {
  if (!kinds[e.kind]) continue;
  const d = (e.tags.find((t) => t[0] === 'd') || [])[1] || '';
  add(kinds[e.kind], `event-${e.kind}-${d}`, e.content);
}
const root = path.join(__dirname, '../../..');
add('asciidoc', 'bench-wiki-article', fs.readFileSync(path.join(root, 'bench/convert/wiki_article.adoc'), 'utf8'));
add('markdown', 'bench-longform-article', fs.readFileSync(path.join(root, 'bench/convert/longform_article.md'), 'utf8'));
for (const [dir, kind] of [['tests/fuzz/links/corpus', 'asciidoc'], ['tests/fuzz/sanitize/corpus', 'markdown']]) {
  const full = path.join(root, dir);
  if (!fs.existsSync(full)) continue;
  for (const f of fs.readdirSync(full).sort()) add(kind, `${dir}/${f}`, fs.readFileSync(path.join(full, f), 'utf8'));
}
process.stdout.write(out.join('\n') + '\n');
