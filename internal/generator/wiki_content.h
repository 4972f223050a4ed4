// The HTML of a wiki article's content, converted as Djot or as AsciiDoc by the rule of
// asciidoc::ChooseWikiFormat (its "m" and "format" tags, else what the text looks like).
#pragma once

#include <string>

#include "internal/asciidoc/processor.h"
#include "internal/nostr/events.h"
#include "platform/errors/error.h"

namespace generator {

// The markup the article is written in.
asciidoc::WikiFormat WikiFormatOf(const nostr::WikiEvent& wiki);

// The article converted in its markup and remembered by its event id; wiki links to one of
// siteArticles point to that article's page on this site.
errors::Result<std::string> ConvertWikiContent(const asciidoc::Processor& proc, const nostr::WikiEvent& wiki,
                                               const asciidoc::SiteArticles* siteArticles = nullptr);

}  // namespace generator
