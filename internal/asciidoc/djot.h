// Djot wiki articles: the same link rules as AsciiDoc, written as Djot.
// Processor::ProcessDjot (processor.h) runs the whole pipeline.
#pragma once

#include <string>

#include "internal/asciidoc/links.h"

namespace asciidoc {

// Replaces [[target|text]] with [text](<base>/events?d=<d tag>) (or [text](/wiki/<d tag>)
// for one of siteArticles) and nostr:naddr1... /
// nostr:nevent1... with the autolink <<base>/events?id=<identifier>> (the bare URL where the
// identifier already stands in a link destination or autolink). The target, text and
// identifier are found as for AsciiDoc (RewriteLinks). Text that Djot shows verbatim is left
// alone: code blocks (``` fences, also inside block quotes) and inline verbatim (`code`,
// raw inlines and math).
std::string RewriteDjotLinks(const std::string& content, const std::string& linkBaseURL,
                             const SiteArticles* siteArticles = nullptr);

}  // namespace asciidoc
