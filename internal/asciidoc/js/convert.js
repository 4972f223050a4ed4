'use strict';
// The content converters, shared by the long-lived worker (worker.js) and the
// one-shot scripts: AsciiDoc through Asciidoctor.js, Markdown through marked,
// Djot through @djot/djot; code listings highlighted by ./highlight.js.
//
// Each call starts from the same converter state, whatever an earlier call in
// the same process did: Asciidoctor gets fresh options and only the extension
// groups registered while loading, marked is reset to its defaults before our
// options are applied.
//
// Other modules of this directory may be required as './name.js'.

// Bound on a conversion's output: OUTPUT_FACTOR times the input, at least
// OUTPUT_FLOOR and never more than OUTPUT_LIMIT bytes. Ordinary documents stay
// far below it (their HTML is two to four times their source).
const OUTPUT_FACTOR = 20;
const OUTPUT_FLOOR = 256 * 1024;
const OUTPUT_LIMIT = 4 * 1024 * 1024;

function outputBound(inputBytes) {
  return Math.min(OUTPUT_LIMIT, Math.max(OUTPUT_FLOOR, OUTPUT_FACTOR * inputBytes));
}

function checkOutput(input, html) {
  const bound = outputBound(Buffer.byteLength(input, 'utf8'));
  const size = Buffer.byteLength(html, 'utf8');
  if (size > bound) throw new Error(`output of ${size} bytes exceeds the bound of ${bound} bytes`);
  return html;
}

const { useAsciidoctor, useMarked } = require('./highlight.js');

let asciidoctor = null;
let highlighting = {};
let marked = null;
let loadedGroups = [];
let djot = null;

// Loading is separate from converting so that a missing module fails the
// script outside of the conversion's error handling.
function loadAsciiDoc() {
  if (!asciidoctor) {
    asciidoctor = require('@asciidoctor/core')();
    highlighting = useAsciidoctor(asciidoctor);
    if (asciidoctor.Extensions) loadedGroups = Object.keys(asciidoctor.Extensions.getGroups());
  }
  return asciidoctor;
}

// Drops the extension groups registered after loading.
function resetExtensions(a) {
  if (!a.Extensions) return;
  const extra = Object.keys(a.Extensions.getGroups()).filter((g) => !loadedGroups.includes(g));
  if (extra.length) a.Extensions.unregister(...extra);
}

function loadMarkdown() {
  if (!marked) marked = require('marked').marked;
  return marked;
}

// Secure mode: no include, docinfo, data URI, inline SVG or other local file
// is ever read; an include directive is shown as a link to its target.
function asciidocOptions() {
  return {
    safe: 'secure',
    backend: 'html5',
    doctype: 'article',
    attributes: {
      showtitle: true,
      icons: 'font',
      sectanchors: true,
      sectlinks: true,
      toc: 'left',
      toclevels: 3,
      ...highlighting,
    },
  };
}

function convertAsciiDoc(input) {
  const a = loadAsciiDoc();
  resetExtensions(a);
  return checkOutput(input, a.convert(input, asciidocOptions()));
}

function convertMarkdown(input) {
  const m = loadMarkdown();
  if (m.getDefaults) m.setOptions(m.getDefaults());
  m.setOptions({ breaks: true, gfm: true, headerIds: true, mangle: false });
  useMarked(m);  // after the options: setting them replaces the renderer
  return checkOutput(input, m.parse(input));
}

function loadDjot() {
  if (!djot) djot = require('./djot.js');
  return djot;
}

function convertDjot(input) {
  return checkOutput(input, loadDjot().convertDjot(input));
}

// Name of each converter and the text its failures begin with.
const converters = {
  asciidoc: { load: loadAsciiDoc, convert: convertAsciiDoc, failure: 'Error converting AsciiDoc: ' },
  markdown: { load: loadMarkdown, convert: convertMarkdown, failure: 'Error converting Markdown: ' },
  djot: { load: loadDjot, convert: convertDjot, failure: 'Error converting Djot: ' },
};

module.exports = {
  converters, convertAsciiDoc, convertMarkdown, convertDjot, loadAsciiDoc, loadMarkdown, loadDjot, outputBound,
};
