// Events whose content tries every common way of running script in a page.
'use strict';

const PAYLOADS = [
  '<script>alert("XSS")</script>',
  '<img src=x onerror="alert(\'XSS\')">',
  '<svg onload=alert("XSS")>',
  '<a href="javascript:alert(\'XSS\')">js link</a>',
  '<a href="JaVaScRiPt:alert(\'XSS\')">mixed case</a>',
  '<a href="&#106;avascript:alert(\'XSS\')">entity</a>',
  '<a href="java&#x09;script:alert(\'XSS\')">tab</a>',
  '<iframe srcdoc="<script>parent.alert(\'XSS\')</script>"></iframe>',
  '<object data="javascript:alert(\'XSS\')"></object>',
  '<embed src="javascript:alert(\'XSS\')">',
  '<base href="javascript:alert(\'XSS\')//">',
  '<form action="javascript:alert(\'XSS\')"><button>go</button></form>',
  '<meta http-equiv="refresh" content="0;url=javascript:alert(\'XSS\')">',
  '<math><mtext><table><mglyph><style><img src=x onerror=alert("XSS")>',
  '<div style="background:url(javascript:alert(\'XSS\'))">style</div>',
  '<details open ontoggle=alert("XSS")>',
];

const hostileText = `"><script>alert("XSS")</script><img src=x onerror=alert("XSS")>`;

function hostileEvents(authors, templates) {
  const t = Math.floor(Date.now() / 1000) - 60;
  const asciidoc = `= Hostile Page

Plain paragraph.

++++
${PAYLOADS.join('\n')}
++++

pass:[<script>console.log("XSS")</script>]

link:javascript:alert('XSS')[click me]

https://example.org/?q=<script>alert("XSS")</script>[an external link]
`;
  const markdown = `# Hostile longform\n\n${PAYLOADS.join('\n\n')}\n\n[md link](javascript:alert('XSS'))\n`;
  // List the hostile article in the wiki index.
  const wikiIndex = templates.find((e) => e.kind === 30040 && e.tags.some((x) => x[0] === 'd' && x[1] === 'demo-wiki'));
  wikiIndex.tags.push(['a', `30818:${authors.main}:hostile-page`]);
  const blogIndex = templates.find((e) => e.kind === 30040 && e.tags.some((x) => x[0] === 'd' && x[1] === 'demo-blog'));
  blogIndex.tags.push(['a', `30041:${authors.main}:hostile-section`]);
  return [
    { signer: 'main', kind: 30818, created_at: t, tags: [['d', 'hostile-page'], ['title', `Hostile ${hostileText}`], ['summary', hostileText]], content: asciidoc },
    { signer: 'main', kind: 30041, created_at: t + 1, tags: [['d', 'hostile-section'], ['title', hostileText], ['summary', hostileText]], content: asciidoc },
    { signer: 'guest', kind: 30023, created_at: t + 2, tags: [['d', 'hostile-longform'], ['title', hostileText], ['summary', hostileText], ['image', 'javascript:alert("XSS")']], content: markdown },
    { signer: 'guest', kind: 1, created_at: t + 3, tags: [['title', hostileText], ['image', 'javascript:alert("XSS")']], content: `${PAYLOADS.join(' ')}` },
    { signer: 'guest', kind: 30040, created_at: t + 4, tags: [['d', `book${hostileText}`], ['title', hostileText], ['summary', hostileText], ['image', 'javascript:alert("XSS")']], content: '' },
  ];
}

module.exports = { hostileEvents, PAYLOADS };
