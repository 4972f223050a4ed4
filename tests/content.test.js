// Black box: wiki articles in Djot and AsciiDoc both render on the real server, and code
// listings arrive highlighted (classes and language label, no script for the browser).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startSite } = require('./lib/site');

const DJOT_UNTAGGED = `# Relay Basics

A *relay* stores and forwards [events](https://github.com/nostr-protocol/nips/blob/master/01.md).
Read [[Code Samples]] next[^kinds].

\`\`\` python
def is_replaceable(kind):
    return 10000 <= kind < 20000  # [[not a link]]
\`\`\`

::: note
Relays may charge fees.
:::

[^kinds]: Kinds are listed in NIP-01.
`;

// AsciiDoc-looking text in an article tagged as Djot stays Djot.
const DJOT_TAGGED = `= Not A Title

This is _Djot_ although it starts like AsciiDoc; \`[[inline code]]\` stays code.
`;

function withDjotArticles(templates, authors) {
  const t = Math.floor(Date.now() / 1000) - 600;
  const wiki = templates.find((e) => e.kind === 30040 && e.tags.some((tag) => tag[0] === 'd' && tag[1] === 'demo-wiki'));
  const add = (d, title, extraTags, content) => {
    templates.push({ signer: 'main', kind: 30818, created_at: t, tags: [['d', d], ['title', title], ...extraTags], content });
    wiki.tags.push(['a', `30818:${authors.main}:${d}`]);
  };
  add('relay-basics', 'Relay Basics', [], DJOT_UNTAGGED);
  add('tagged-djot', 'Tagged Djot', [['m', 'text/djot']], DJOT_TAGGED);
  return templates;
}

// The article body between the page's main element tags.
function main(html) {
  const m = html.match(/<main[\s\S]*<\/main>/);
  return m ? m[0] : html;
}

test('Djot and AsciiDoc wiki articles render, with highlighted listings', async () => {
  const run = await startSite({ extend: withDjotArticles, readyPaths: ['/wiki/relay-basics', '/wiki/tagged-djot', '/wiki/code-samples'] });
  try {
    const get = async (p) => {
      const res = await fetch(run.base + p);
      assert.equal(res.status, 200, p);
      return main(await res.text());
    };
    const djot = await get('/wiki/relay-basics');
    for (const want of [
      '<h1>Relay Basics</h1>',
      'href="https://github.com/nostr-protocol/nips/blob/master/01.md"',
      '<code class="hljs language-python" data-lang="python">',
      '<span class="hljs-keyword">def</span>',
      '[[not a link]]',
      'Relays may charge fees.',
      'Kinds are listed in NIP-01.',
    ]) assert.ok(djot.includes(want), `Djot page lacks ${want}`);
    assert.match(djot, /<a href="[^"]*code-samples"[^>]*>Code Samples<\/a>/);

    const tagged = await get('/wiki/tagged-djot');
    assert.ok(tagged.includes('= Not A Title'), 'the title line is Djot text');
    assert.ok(tagged.includes('<em>Djot</em>'));
    assert.ok(tagged.includes('<code>[[inline code]]</code>'));

    const adoc = await get('/wiki/code-samples');
    for (const want of [
      '<code class="hljs language-bash" data-lang="bash">',
      '<code class="hljs language-javascript" data-lang="javascript">',
      '<span class="hljs-keyword">import</span>',
    ]) assert.ok(adoc.includes(want), `AsciiDoc page lacks ${want}`);

    for (const page of [djot, tagged, adoc]) assert.ok(!page.includes('<script'), 'no script in article content');

    const css = await (await fetch(run.base + '/static/style.css')).text();
    assert.match(css, /pre code\[data-lang\]::before/);
    assert.match(css, /@media \(prefers-color-scheme: dark\)[\s\S]*--hl-keyword/);
  } finally {
    await run.stop();
  }
});
