#!/usr/bin/env node
// The floor of a page cycle: the same conversions the cycle makes, done in one
// already-running Node.js process, so no process start and no module loading is
// counted. Two floors: plain Asciidoctor.js and marked with the server's
// options (passes; the floor first measured, before listings were highlighted),
// and the server's own converter module, highlighting included (server: the
// work the cycle's workers do).
//
//   node bench/cycle/floor.js [--wiki N] [--blog M] [--longform L] [--passes P]
//
// Prints one JSON object: milliseconds per group for each pass of each.
'use strict';

const { performance } = require('node:perf_hooks');
const { wikiContent, blogContent, markdown } = require('./fixtures');

const args = { wiki: 200, blog: 20, longform: 50, passes: 2 };
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);

const t0 = performance.now();
const asciidoctor = require('@asciidoctor/core')();
const { marked } = require('marked');
const loadMs = performance.now() - t0;

// The options of the server's converter scripts.
const adocOptions = {
  safe: 'secure', backend: 'html5', doctype: 'article',
  attributes: { showtitle: true, icons: 'font', sectanchors: true, sectlinks: true, toc: 'left', toclevels: 3 },
};
marked.setOptions({ breaks: true, gfm: true, headerIds: true, mangle: false });

const wiki = Array.from({ length: args.wiki }, (_, i) => wikiContent(i, args.wiki));
const blog = Array.from({ length: args.blog }, (_, i) => blogContent(i));
const longform = Array.from({ length: args.longform }, (_, i) => markdown.replace(/^# .*$/m, `# Longform ${i}`));

function time(list, convert) {
  const start = performance.now();
  let bytes = 0;
  for (const s of list) bytes += convert(s).length;
  return { ms: performance.now() - start, bytes };
}

const passes = [];
for (let p = 0; p < args.passes; p++) {
  passes.push({
    wiki: time(wiki, (s) => asciidoctor.convert(s, adocOptions)).ms,
    blog: time(blog, (s) => asciidoctor.convert(s, adocOptions)).ms,
    longform: time(longform, (s) => marked.parse(s)).ms,
  });
}

const server = require('../../internal/asciidoc/js/convert.js');
for (const c of Object.values(server.converters)) c.load();
require('../../internal/asciidoc/js/highlight.js').loadEngine();
const serverPasses = [];
for (let p = 0; p < args.passes; p++) {
  serverPasses.push({
    wiki: time(wiki, server.convertAsciiDoc).ms,
    blog: time(blog, server.convertAsciiDoc).ms,
    longform: time(longform, server.convertMarkdown).ms,
  });
}
process.stdout.write(JSON.stringify({ loadMs, passes, server: serverPasses }) + '\n');
