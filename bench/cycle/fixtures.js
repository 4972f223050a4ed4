// The benchmark site: a wiki of N articles, a blog of M sections and L longform
// articles, built from the conversion benchmark's inputs with varied titles.
// Returns unsigned templates with a `signer` field, like tools/demo/content.js.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const convertDir = path.join(__dirname, '..', 'convert');
const adoc = fs.readFileSync(path.join(convertDir, 'wiki_article.adoc'), 'utf8');
const markdown = fs.readFileSync(path.join(convertDir, 'longform_article.md'), 'utf8');

function wikiContent(i, n) {
  const links = [1, 7, 31].map((k) => `[[Article ${(i + k) % n}]]`).join(', ');
  return adoc.replace(/^= .*$/m, `= Article ${i}`) + `\nSee also ${links}.\n`;
}

function blogContent(i) {
  // A blog section is shorter than a wiki article: the first three sections of it.
  const cut = adoc.split(/^== /m).slice(0, 4).join('== ');
  return cut.replace(/^= .*$/m, `== Section ${i}`);
}

function buildBenchSite(authors, { wiki = 200, blog = 20, longform = 50 } = {}) {
  const t = Math.floor(Date.now() / 1000) - 100000;
  const events = [];
  const add = (kind, tags, content, offset) => events.push({ signer: 'main', kind, tags, content, created_at: t + offset });

  add(0, [], JSON.stringify({ name: 'Bench Editors', about: 'The benchmark site.' }), 0);
  for (let i = 0; i < wiki; i++) {
    add(30818, [['d', `article-${i}`], ['title', `Article ${i}`], ['summary', `Summary of article ${i}.`]], wikiContent(i, wiki), 10 + i);
  }
  add(30040, [['d', 'demo-wiki'], ['title', 'Bench Wiki'], ['summary', 'A wiki of many articles.'],
    ...Array.from({ length: wiki }, (_, i) => ['a', `30818:${authors.main}:article-${i}`])], '', 5000);
  for (let i = 0; i < blog; i++) {
    add(30041, [['d', `section-${i}`], ['title', `Section ${i}`], ['summary', `Blog section ${i}.`]], blogContent(i), 6000 + i);
  }
  add(30040, [['d', 'demo-blog'], ['title', 'Bench Blog'], ['summary', 'A blog of sections.'],
    ...Array.from({ length: blog }, (_, i) => ['a', `30041:${authors.main}:section-${i}`])], '', 7000);
  for (let i = 0; i < longform; i++) {
    const content = markdown.replace(/^# .*$/m, `# Longform ${i}`);
    add(30023, [['d', `longform-${i}`], ['title', `Longform ${i}`], ['summary', `Longform article ${i}.`]], content, 8000 + i);
  }
  add(30617, [['d', 'tolvern-site'], ['name', 'tolvern-site'], ['maintainers', authors.main]], '', 9000);
  for (let i = 0; i < 30; i++) add(1, [], `Bench note ${i}.`, 10000 + i);
  return events;
}

module.exports = { buildBenchSite, wikiContent, blogContent, markdown };
