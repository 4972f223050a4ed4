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
//    only http, https, mailto, relative and fragment links are kept.
//  - Event handlers and every other attribute not listed are dropped; style
//    keeps only a few layout properties with plain values.
//  - Comments are dropped; text and attribute values are escaped.
//
// Output is UTF-8; tag and attribute names are lower case and attribute values
// double-quoted.
#pragma once

#include <string>
#include <string_view>

namespace sanitize {

// The sanitised fragment.
std::string Clean(std::string_view html);

// Parses and writes back the fragment without removing anything. Clean(x)
// equals Normalize(x) exactly when x holds nothing that Clean removes.
std::string Normalize(std::string_view html);

// True when an (entity-decoded) URL attribute value may be kept: http, https
// and mailto URLs, relative references and fragments.
bool IsSafeURL(std::string_view url);

}  // namespace sanitize
