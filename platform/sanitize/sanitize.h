// Allowlist HTML sanitizer for converted article bodies.
//
// The input is parsed as an HTML5 fragment (the content of a <div>) and
// written back with only the elements and attributes that ordinary documents
// converted by Asciidoctor (html5 backend) and marked (GFM) consist of:
// headings, paragraphs, lists, tables, code and listing blocks, admonition
// tables, quotes, images, audio and video, details/summary, inline markup and
// links, with their class and id attributes.
//
//  - Elements that can run or load code or change the page around them
//    (script, style, iframe, object, embed, base, form and its controls, meta,
//    link, template, svg, math, ...) are removed with everything inside them.
//  - Other unknown elements are unwrapped: their content stays, their tags go.
//  - URLs in href, src, poster and cite are checked after entity decoding:
//    only http, https, mailto, relative and fragment links are kept, and
//    data: URLs of raster images (png, jpeg, gif, webp) in img src.
//  - The text of every kept attribute loses "javascript:" and "data:text/html"
//    (any case). Text nodes are never changed: prose and code stay as written.
//  - Event handlers and every other attribute not listed are dropped; style
//    keeps only a few layout properties with plain values.
//  - Comments are dropped; text and attribute values are escaped.
//
// Output is UTF-8; tag and attribute names are lower case and attribute values
// double-quoted.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sanitize {

// What a caller may add to the fixed allowlist. The defaults change nothing.
// Clean is idempotent under any one policy without dropLeadingTitle:
// Clean(Clean(x, p), p) equals Clean(x, p), so its output can be checked by
// sanitising it again.
struct Policy {
  // Prepended to every id (an anchor's obsolete name counts as its id) and to
  // the fragment of every "#..." link, unless the value already begins with
  // it. Repeated ids keep only their first occurrence.
  std::string idPrefix;
  // Decides which class names stay; a class attribute left empty goes.
  // Unset: every class stays.
  std::function<bool(std::string_view name)> keepClass;
  // Link marking. Unset: links are left as they are. Set: an anchor whose href
  // it calls external gets target="_blank" and "noopener noreferrer" in its rel
  // (unless it already has a target); any other anchor loses its target.
  std::function<bool(std::string_view href)> isExternal;
  // pre and table elements get tabindex="0", so that a block that scrolls can
  // be scrolled from the keyboard; not a table that lays out an admonition
  // (the child of an element with the class admonitionblock).
  bool focusableBlocks = false;
  // A table of contents (an element with the class toc or toc2) listing fewer
  // than two entries is removed.
  bool dropShortTOC = false;
  // When not empty: the first heading, when no text comes before it and its
  // text equals this one (ignoring case and runs of white space), is removed.
  std::string dropLeadingTitle;
};

// The sanitised fragment.
std::string Clean(std::string_view html);
std::string Clean(std::string_view html, const Policy& policy);

// Parses and writes back the fragment without removing anything. Clean(x)
// equals Normalize(x) exactly when x holds nothing that Clean removes.
std::string Normalize(std::string_view html);

// True when an (entity-decoded) URL attribute value may be kept: http, https
// and mailto URLs, relative references and fragments.
bool IsSafeURL(std::string_view url);

// True for a data: URL of a png, jpeg, gif or webp image (never svg).
bool IsRasterDataURL(std::string_view url);

}  // namespace sanitize
