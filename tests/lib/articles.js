// Real-looking technical articles for the rendering tests: code in several
// languages, wide tables, footnotes in two blog sections, checklists,
// admonitions, anchors and cross references, right-to-left text. Each entry
// lists the texts a reader must find on the page exactly as written.
'use strict';

const BASH = `#!/usr/bin/env bash
set -euo pipefail
if [[ -f config.yaml ]]; then
  echo "config found"
elif [[ -z "\${CONFIG:-}" ]]; then
  echo 'no config' >&2
fi
onload=1 onclick="x" <script>alert(1)</script>`;

const PYTHON = `import json

json_data = "payload"
month = "May"
handler = {"onerror": "retry", "url": "javascript:void(0)"}
print(json.dumps({"data": json_data, "month": month}))`;

const GO = `func main() {
\tlink := "data:text/html;base64,PGI+"
\tif ok := check(link); !ok && len(link) > 0 {
\t\tfmt.Println("<a href=\\"#\\">", link)
\t}
}`;

const JS = `const el = document.querySelector('[data-id="main"]');
el.innerHTML = '<img src=x onerror="alert(1)">'; // never do this
if (a < b && b > c) { console.log(\`\${a} <= \${b}\`); }`;

const RTL = 'שלום עולם، هذا نص من اليمين إلى اليسار.';

function wikiArticles() {
  return [
    {
      d: 'shell-configuration',
      title: 'Shell Configuration',
      summary: 'Checking for configuration files from shell and Python.',
      content: `= Shell Configuration
:toc:

This page collects the checks we run before starting a service. Use \`javascript:void(0)\` sparingly,
and never paste a data:text/html URL into a link. The handler name onload="start()" is only an example.

[[install]]
== Installing

The script below tests for a file with \`[[ -f config.yaml ]]\`; see <<usage>> for how to call it.
Related pages: [[Code Samples]] and [[No Such Page]].

[source,bash]
----
${BASH}
----

A configuration reader in Python:

[source,python]
----
${PYTHON}
----

[[usage]]
== Usage

NOTE: Run the script from the repository root.

IMPORTANT: Keep the configuration out of version control.

* [x] script written
* [ ] reviewed by a second person

A heart icon:heart[] and a literal paragraph:

  if [[ $# -eq 0 ]]; then usage; fi

.Wide comparison of configuration formats
[cols="1,1,1,1,1,1,1,1",options="header"]
|===
|Format |Comments |Nesting |Types |Unusually long identifiers |Anchors |Includes |Streaming
|YAML |yes |yes |many |unusually |yes |no |yes
|TOML |yes |tables |several |acceptable |no |no |no
|JSON |no |yes |few |unusually |no |no |yes
|===

++++
<p dir="rtl" lang="he">${RTL}</p>
++++
`,
      expect: {
        code: [BASH, PYTHON],
        text: [
          'Use javascript:void(0) sparingly,',
          'never paste a data:text/html URL into a link. The handler name onload="start()" is only an example.',
          'The script below tests for a file with [[ -f config.yaml ]]; see',
          'if [[ $# -eq 0 ]]; then usage; fi',
          RTL,
        ],
      },
    },
  ];
}

function blogSections() {
  return [
    {
      d: 'release-notes-0-9',
      title: 'Release Notes 0.9',
      summary: 'What changed in 0.9.',
      content: `== Changes

The parser now rejects bad input.footnote:[See the issue tracker for the full list.]
Go code that builds a link:

[source,go]
----
${GO}
----
`,
      expect: { code: [GO], text: ['The parser now rejects bad input.', 'See the issue tracker for the full list.'] },
    },
    {
      d: 'release-notes-1-0',
      title: 'Release Notes 1.0',
      summary: 'What changed in 1.0.',
      content: `== Highlights

Startup is faster.footnote:[Measured on the demo relay.] Memory use is lower.footnote:[About a third less.]

TIP: Upgrade in place.
`,
      expect: { code: [], text: ['Startup is faster.', 'Measured on the demo relay.', 'About a third less.'] },
    },
  ];
}

function longformArticles() {
  return [
    {
      d: 'escaping-in-javascript',
      title: 'Escaping in JavaScript',
      summary: 'Why innerHTML is dangerous.',
      content: `# Escaping in JavaScript

Setting \`innerHTML\` from user input is how most XSS starts. Avoid \`javascript:\` URLs and inline handlers such as onload="init()".

\`\`\`js
${JS}
\`\`\`

| Sink | Safe | Note | Context | Encoding | Example | Unusually long header |
|------|------|------|---------|----------|---------|-----------------------|
| textContent | yes | plain text | text | none | \`el.textContent = s\` | unusually |
| innerHTML | no | parses HTML | html | entity | \`el.innerHTML = s\` | unusually |

- [x] escape output
- [ ] add a CSP

<a name="rtl-note"></a>
<p dir="rtl">${RTL}</p>
`,
      expect: {
        code: [JS],
        text: ['Setting innerHTML from user input is how most XSS starts. Avoid javascript: URLs and inline handlers such as onload="init()".', RTL],
      },
    },
  ];
}

// Adds the articles to the demo site's templates (and its indexes).
function articleEvents(authors, templates) {
  const t = Math.floor(Date.now() / 1000) - 120;
  const wikiIndex = templates.find((e) => e.kind === 30040 && e.tags.some((x) => x[0] === 'd' && x[1] === 'demo-wiki'));
  const blogIndex = templates.find((e) => e.kind === 30040 && e.tags.some((x) => x[0] === 'd' && x[1] === 'demo-blog'));
  const out = [];
  wikiArticles().forEach((a, i) => {
    wikiIndex.tags.push(['a', `30818:${authors.main}:${a.d}`]);
    out.push({ signer: 'main', kind: 30818, created_at: t + i, tags: [['d', a.d], ['title', a.title], ['summary', a.summary]], content: a.content });
  });
  blogSections().forEach((s, i) => {
    blogIndex.tags.push(['a', `30041:${authors.main}:${s.d}`]);
    out.push({ signer: 'main', kind: 30041, created_at: t + 10 + i, tags: [['d', s.d], ['title', s.title], ['summary', s.summary]], content: s.content });
  });
  longformArticles().forEach((l, i) => {
    out.push({ signer: 'main', kind: 30023, created_at: t + 20 + i, tags: [['d', l.d], ['title', l.title], ['summary', l.summary]], content: l.content });
  });
  return templates.concat(out);
}

module.exports = { articleEvents, wikiArticles, blogSections, longformArticles };
