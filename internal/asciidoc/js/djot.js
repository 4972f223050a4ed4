'use strict';
// Djot conversion of wiki articles with @djot/djot.
//
// Interface (CommonJS):
//   convertDjot(text) -> string
//       The HTML of the whole document (no page around it). Code blocks are highlighted as
//       in the other converters (./highlight.js); raw HTML blocks and inlines are passed on
//       like AsciiDoc passthroughs, for the sanitizer that always follows. Throws on a
//       conversion error; parser warnings are dropped (standard output carries only HTML).
//
// Wiki links ([[target|text]]) and nostr: links are rewritten in the source before it gets
// here, into ordinary Djot links.

const djot = require('@djot/djot');
const { codeBlockHTML } = require('./highlight.js');

function convertDjot(text) {
  const ast = djot.parse(String(text), { warn: () => {} });
  return djot.renderHTML(ast, {
    warn: () => {},
    overrides: {
      code_block: (node) => codeBlockHTML(node.text, node.lang),
    },
  });
}

module.exports = { convertDjot };
