// The demo site: every event the demo relay is seeded with, built from the
// demo authors' public keys. Events are returned unsigned; demo.js signs them.
'use strict';

const now = () => Math.floor(Date.now() / 1000);

function wikiArticles() {
  return [
    {
      d: 'welcome-to-the-wiki',
      title: 'Welcome to the Wiki',
      summary: 'Where to start: what this wiki is and how its pages link together.',
      content: `= Welcome to the Wiki

This wiki is published from signed Nostr events. Every page is a kind 30818
article; the list you see in the navigation comes from a publication index.

== Where to go next

* [[AsciiDoc Basics]] shows the markup used on these pages.
* [[Tables and Lists]] collects structured content.
* [[Code Samples]] has listings with syntax roles.
* [[Admonitions]] shows notes, tips and warnings.
* [[Linking Pages|How pages link]] explains wiki links.
* [[Nostr Addresses]] explains \`nostr:\` links.
* [[Publishing Workflow]] describes how a page gets here.
* [[Glossary]] defines the terms used throughout.

TIP: Pages are rebuilt in the background, so a new version appears after the next refresh.
`,
    },
    {
      d: 'asciidoc-basics',
      title: 'AsciiDoc Basics',
      summary: 'Headings, paragraphs, emphasis and quotes in AsciiDoc.',
      content: `= AsciiDoc Basics

AsciiDoc is a plain-text markup language. Paragraphs are separated by blank lines.

== Inline formatting

You can write *bold*, _italic_, \`monospace\` and #highlighted# text, as well as
^super^script and ~sub~script.

== Sections

Sections start with two or more equals signs. This page has several of them,
and the table of contents is built from them.

=== A third-level section

Deeper sections are indented in the table of contents.

== Quotes

[quote, Ada Lovelace, Notes on the Analytical Engine]
____
The Analytical Engine weaves algebraic patterns just as the Jacquard loom weaves flowers and leaves.
____

See also [[Tables and Lists]] and [[Welcome to the Wiki]].
`,
    },
    {
      d: 'tables-and-lists',
      title: 'Tables and Lists',
      summary: 'Ordered, unordered and description lists, and tables with headers.',
      content: `= Tables and Lists

== Lists

. First step
. Second step
.. A nested step
. Third step

* Apples
* Pears
** Conference
** Williams

Relay:: A server that stores and forwards events.
Index:: An event that lists other events by address.

== Tables

.Event kinds used by this site
[cols="1,3", options="header"]
|===
|Kind |Meaning
|0 |Profile
|1 |Short note
|30023 |Longform article
|30040 |Publication index
|30041 |Blog section
|30818 |Wiki article
|===

Back to [[AsciiDoc Basics]].
`,
    },
    {
      d: 'code-samples',
      title: 'Code Samples',
      summary: 'Source listings with titles and callouts.',
      content: `= Code Samples

.A tiny HTTP request
[source,bash]
----
curl -sS http://localhost:8080/health
----

.Signing an event in JavaScript
[source,javascript]
----
import { finalizeEvent, generateSecretKey } from 'nostr-tools/pure';
const sk = generateSecretKey();
const event = finalizeEvent({ kind: 1, created_at: Math.floor(Date.now() / 1000), tags: [], content: 'hello' }, sk);
----

Literal blocks keep their spacing:

....
  indented   text
    stays   as written
....

Read [[Publishing Workflow]] to see where these events go.
`,
    },
    {
      d: 'admonitions',
      title: 'Admonitions',
      summary: 'Notes, tips, important remarks, cautions and warnings.',
      content: `= Admonitions

NOTE: Admonitions draw attention to a paragraph.

TIP: Keep them short.

IMPORTANT: Events are signed; a changed event needs a new signature.

CAUTION: Deleting an event asks relays to drop it, but not every relay complies.

WARNING: Never paste a secret key into a web form.

[NOTE]
====
An admonition block can hold several paragraphs.

And lists:

* like
* this one
====

More in the [[Glossary]].
`,
    },
    {
      d: 'linking-pages',
      title: 'Linking Pages',
      summary: 'How wiki links between articles are written.',
      content: `= Linking Pages

A wiki link is written with double square brackets around the title of the page:
[[Welcome to the Wiki]]. A link can carry its own text after a vertical bar:
[[Code Samples|the code page]].

The title is turned into the page's identifier: lower case, with runs of other
characters replaced by a hyphen. [[Tables and Lists]] becomes \`tables-and-lists\`.

External links open in a new tab: https://asciidoctor.org[Asciidoctor].

Related: [[Nostr Addresses]].
`,
    },
    {
      d: 'nostr-addresses',
      title: 'Nostr Addresses',
      summary: 'naddr and nevent identifiers and nostr: links.',
      content: `= Nostr Addresses

Addressable events are named by kind, author and identifier. NIP-19 encodes
such an address as an \`naddr\`, and a single event as an \`nevent\`.

In a page, a \`nostr:\` link such as nostr:{naddr} points to the event viewer.

Read [[Linking Pages]] for links between wiki pages.
`,
    },
    {
      d: 'publishing-workflow',
      title: 'Publishing Workflow',
      summary: 'From writing an article to seeing it on the site.',
      content: `= Publishing Workflow

. Write the article in AsciiDoc.
. Sign it as a kind 30818 event with a \`d\` tag.
. Publish it to the site's relay.
. Add its address to the wiki index (kind 30040).
. Wait for the next refresh.

image::/static/demo/workflow.svg[Publishing workflow,480]

Back to [[Welcome to the Wiki]]; definitions in the [[Glossary]].
`,
    },
    {
      d: 'glossary',
      title: 'Glossary',
      summary: 'The terms this wiki uses.',
      content: `= Glossary

[glossary]
Event:: A signed JSON object, the unit of content on Nostr.
Kind:: The number that says what an event means.
Relay:: A server that stores events and answers queries.
Index:: A kind 30040 event listing other events.
npub:: The NIP-19 form of a public key.

Start at [[Welcome to the Wiki]].
`,
    },
  ];
}

function blogSections() {
  return [
    { d: 'launch-notes', title: 'Launch Notes', summary: 'Why we publish on Nostr.', content: `== Launch Notes\n\nThis blog is a list of sections in one publication index. Each section is its own signed event.\n\nWe chose Nostr because content stays with its authors.\n` },
    { d: 'relay-notes', title: 'Choosing Relays', summary: 'Notes on picking relays.', content: `== Choosing Relays\n\n* Prefer relays you can reach reliably.\n* Publish to more than one.\n* Keep a copy of your own events.\n` },
    { d: 'writing-tips', title: 'Writing Tips', summary: 'Short advice for authors.', content: `== Writing Tips\n\nShort paragraphs read well on a phone.\n\nNOTE: Headings become the table of contents.\n` },
  ];
}

function longformArticles() {
  return [
    { d: 'markdown-on-nostr', title: 'Markdown on Nostr', summary: 'Longform articles are written in Markdown.', content: `# Markdown on Nostr\n\nLongform articles (kind 30023) use **Markdown**.\n\n## Features\n\n- Lists\n- *Emphasis*\n- \`inline code\`\n\n| Column | Value |\n| --- | --- |\n| a | 1 |\n\n> A quotation.\n\nContact: editor@example.org\n` },
    { d: 'keys-and-signatures', title: 'Keys and Signatures', summary: 'How events are signed.', content: `# Keys and Signatures\n\nEvery event carries a BIP-340 Schnorr signature.\n\n\`\`\`js\nconst ok = verifyEvent(event);\n\`\`\`\n` },
    { d: 'static-sites', title: 'Static Sites from Events', summary: 'Rendering pages ahead of time.', content: `# Static Sites from Events\n\nPages are rendered in the background and served from memory.\nA line break\nstays a line break.\n` },
  ];
}

function notes() {
  return [
    { content: 'The demo site is up. Browse the wiki, the blog and the e-books.', title: 'Hello' },
    { content: 'Tip: the contact page can publish a message signed by your browser extension.' },
    { content: 'New wiki page: Glossary.', summary: 'Wiki update' },
  ];
}

// Builds every event of the demo site. authors: { main, guest } hex pubkeys.
// Returns unsigned templates with a `signer` field ('main' or 'guest').
function buildSite(authors, relayURL, encode) {
  const t = now() - 3600;
  const events = [];
  const add = (signer, kind, tags, content, offset) =>
    events.push({ signer, kind, tags, content, created_at: t + offset });

  add('main', 0, [], JSON.stringify({
    name: 'tolvern', display_name: 'Tolvern Editors', about: 'The editors of this demo site.',
    picture: '/static/demo/avatar-main.svg', website: 'http://localhost:8080',
  }), 0);
  add('guest', 0, [], JSON.stringify({
    name: 'guest', display_name: 'Guest Author', about: 'Writes the occasional wiki page.',
    picture: '/static/demo/avatar-guest.svg',
  }), 0);

  const articles = wikiArticles();
  const sampleNaddr = encode.naddrEncode({ kind: 30818, pubkey: authors.main, identifier: 'welcome-to-the-wiki', relays: [relayURL] });
  articles.forEach((a, i) => {
    const signer = i % 3 === 2 ? 'guest' : 'main';
    a.signer = signer;
    add(signer, 30818, [['d', a.d], ['title', a.title], ['summary', a.summary]],
        a.content.replace('{naddr}', sampleNaddr), 10 + i);
  });
  add('main', 30040, [['d', 'demo-wiki'], ['title', 'Demo Wiki'], ['summary', 'A wiki that shows what AsciiDoc can do.'], ['type', 'wiki'],
    ...articles.map((a) => ['a', `30818:${authors[a.signer]}:${a.d}`, relayURL])], '', 100);

  const sections = blogSections();
  sections.forEach((s, i) => add('main', 30041, [['d', s.d], ['title', s.title], ['summary', s.summary]], s.content, 200 + i * 60));
  add('main', 30040, [['d', 'demo-blog'], ['title', 'Demo Blog'], ['summary', 'News from the demo site.'], ['image', '/static/demo/workflow.svg'],
    ...sections.map((s) => ['a', `30041:${authors.main}:${s.d}`, relayURL])], '', 400);

  longformArticles().forEach((l, i) => add(i === 1 ? 'guest' : 'main', 30023,
    [['d', l.d], ['title', l.title], ['summary', l.summary], ['published_at', String(t + 500 + i)]], l.content, 500 + i * 30));

  // E-books: two top-level books; the first includes two chapters (nested indexes).
  add('main', 30041, [['d', 'book-ch1-text'], ['title', 'Chapter One']], '== Chapter One\n\nIt begins.\n', 600);
  add('main', 30041, [['d', 'book-ch2-text'], ['title', 'Chapter Two']], '== Chapter Two\n\nIt goes on.\n', 601);
  add('main', 30040, [['d', 'book-ch1'], ['title', 'Part One'], ['a', `30041:${authors.main}:book-ch1-text`]], '', 610);
  add('main', 30040, [['d', 'book-ch2'], ['title', 'Part Two'], ['a', `30041:${authors.main}:book-ch2-text`]], '', 611);
  add('main', 30040, [['d', 'field-guide'], ['title', 'A Field Guide to Relays'], ['summary', 'A short book in two parts.'], ['type', 'book'],
    ['image', '/static/demo/book.svg'], ['a', `30040:${authors.main}:book-ch1`], ['a', `30040:${authors.main}:book-ch2`], ['relays', relayURL]], '', 620);
  add('guest', 30040, [['d', 'pocket-notes'], ['title', 'Pocket Notes'], ['summary', 'A one-part booklet.'], ['type', 'book'],
    ['a', `30041:${authors.main}:book-ch1-text`]], '', 630);

  notes().forEach((n, i) => {
    const tags = [];
    if (n.title) tags.push(['title', n.title]);
    if (n.summary) tags.push(['summary', n.summary]);
    add(i === 2 ? 'guest' : 'main', 1, tags, n.content, 700 + i * 10);
  });

  add('main', 30617, [['d', 'tolvern-site'], ['name', 'Demo site'], ['description', 'Issues for the demo site.'],
    ['relays', relayURL], ['maintainers', authors.guest]], '', 800);

  return events;
}

module.exports = { buildSite };
