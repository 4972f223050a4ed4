'use strict';
// Server-side highlighting of code listings with highlight.js. The converted HTML carries
// highlight.js's class names (hljs, hljs-keyword, ...), which static/style.css colours for
// light and dark schemes, and the listing's language in data-lang, which the style sheet
// shows above the listing; nothing runs in the browser.
//
// Interface (CommonJS):
//   highlightCode(code, language) -> string
//       The code as HTML: highlighted when highlight.js knows the language (by name or alias,
//       any letter case), otherwise only escaped. Never throws, never guesses a language.
//   useAsciidoctor(asciidoctor) -> { 'source-highlighter': 'hljs-server' }
//       Registers the highlighter with an Asciidoctor.js instance (once per instance) and
//       returns the document attributes that select it; merge them into the attributes of
//       every conversion's options. Source blocks then become
//       <pre class="highlight"><code class="hljs language-X" data-lang="X">...</code></pre>.
//   codeBlockHTML(code, language) -> string
//       A whole block for converters that write their own: <pre><code ...>...\n</code></pre>,
//       the code's one final line end not doubled.
//   loadEngine()
//       Loads highlight.js and its languages now rather than with the first listing (for a
//       long-lived converter, so that no document's time bound pays for it).
//   useMarked(marked)
//       Makes marked write fenced and indented code that way. Call it after the options
//       of a conversion are set (marked.setOptions replaces the renderer it installs).
//
// Output classes: hljs, hljs-<scope> and language-<name> (plus the sub-scope classes
// highlight.js adds, such as "function_"); the content sanitizer keeps the first three kinds.

// Loaded with the first listing that names a language: documents without code do not pay
// for the language definitions.
let hljs = null;
function engine() {
  if (!hljs) hljs = require('highlight.js');
  return hljs;
}

const HIGHLIGHTER = 'hljs-server';
const registered = new WeakSet();

function escapeHTML(s) {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// The name highlight.js knows the language by, or '' when it does not know it.
function knownLanguage(language) {
  if (!language) return '';
  const name = String(language).toLowerCase();
  return engine().getLanguage(name) ? name : '';
}

function highlightCode(code, language) {
  const text = String(code);
  const name = knownLanguage(language);
  if (!name) return escapeHTML(text);
  try {
    return engine().highlight(text, { language: name, ignoreIllegals: true }).value;
  } catch (err) {
    return escapeHTML(text);
  }
}

// The opening of a listing: classes and the language label.
function codeOpen(language) {
  if (!language) return '<code class="hljs">';
  const lang = escapeHTML(String(language));
  return `<code class="hljs language-${lang.toLowerCase()}" data-lang="${lang}">`;
}

function useAsciidoctor(asciidoctor) {
  if (!registered.has(asciidoctor)) {
    asciidoctor.SyntaxHighlighter.register(HIGHLIGHTER, {
      handlesHighlighting() {
        return true;
      },
      highlight(node, source, lang) {
        return highlightCode(source, lang);
      },
      format(node, lang, opts) {
        const nowrap = opts && (typeof opts['$[]'] === 'function' ? opts['$[]']('nowrap') : opts.nowrap);
        const preClass = nowrap === true ? 'highlight nowrap' : 'highlight';
        return `<pre class="${preClass}">${codeOpen(lang)}${node.getContent()}</code></pre>`;
      },
    });
    registered.add(asciidoctor);
  }
  return { 'source-highlighter': HIGHLIGHTER };
}

function codeBlockHTML(code, language) {
  const body = highlightCode(String(code).replace(/\n$/, ''), language);
  return `<pre>${codeOpen(language)}${body}\n</code></pre>\n`;
}

function useMarked(marked) {
  marked.use({
    renderer: {
      code(code, infostring) {
        return codeBlockHTML(code, ((infostring || '').match(/^\S*/) || [''])[0]);
      },
    },
  });
}

module.exports = { highlightCode, codeBlockHTML, useAsciidoctor, useMarked, loadEngine: engine };
