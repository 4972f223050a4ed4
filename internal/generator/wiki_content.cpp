/*
 * Picks the markup of a wiki article from its "m" and "format" tags and its text, then has the
 * processor convert the text under the event's id; a record without an event gives empty tags and
 * an empty id.
 */
#include "internal/generator/wiki_content.h"

namespace generator {

asciidoc::WikiFormat WikiFormatOf(const nostr::WikiEvent& wiki) {
  std::string mime, format;
  if (wiki.Event) {
    mime = nostr::FirstTagValue(*wiki.Event, "m");
    format = nostr::FirstTagValue(*wiki.Event, "format");
  }
  return asciidoc::ChooseWikiFormat(mime, format, wiki.Content);
}

errors::Result<std::string> ConvertWikiContent(const asciidoc::Processor& proc, const nostr::WikiEvent& wiki,
                                               const asciidoc::SiteArticles* siteArticles) {
  return proc.ProcessDocument(wiki.Event ? wiki.Event->id : std::string(), wiki.Content, siteArticles,
                              WikiFormatOf(wiki));
}

}  // namespace generator
