// The AsciiDoc processor: turns the AsciiDoc content of wiki articles and blog
// sections into HTML that can be placed into a page as trusted markup.
//
// Pipeline: rewriteLinks (wiki links and Nostr links to the event viewer, or
// to this site's own wiki pages) -> convertToHTML (Asciidoctor.js through the
// Converter) -> processLinks, the allowlist sanitizer with link marking done on
// the parsed document (external links open in a new tab, with noopener) as the
// very last step: what Process returns is a fixed point of sanitizeHTML.
//
// A processor is read-only once made and may be used from several threads at
// once. ProcessDocument and ProcessAll remember their results by event id in
// the converter's memo.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/asciidoc/converter.h"
#include "internal/asciidoc/links.h"
#include "internal/asciidoc/wiki_format.h"
#include "platform/errors/error.h"

namespace asciidoc {

class Processor {
 public:
  // linkBaseURL is used exactly as configured: it is followed directly by
  // "/events". conversionTimeout bounds each conversion (zero: none).
  // childEnv holds "NAME=value" entries added to the converters' environment.
  // The converter is a worker pool of its own (ConverterSettings defaults).
  explicit Processor(std::string linkBaseURL,
                     std::chrono::milliseconds conversionTimeout = kDefaultConversionTimeout,
                     std::vector<std::string> childEnv = {});
  Processor(std::string linkBaseURL, std::shared_ptr<const Converter> converter);

  // The finished HTML, or "failed to convert AsciiDoc to HTML: %w". Wiki links
  // to one of siteArticles point to its page on this site.
  errors::Result<std::string> Process(const std::string& asciidocContent,
                                      const SiteArticles* siteArticles = nullptr) const;
  // The same pipeline for a Djot document (djot.h): RewriteDjotLinks, the Djot converter,
  // then sanitizing with link marking. "failed to convert Djot to HTML: %w" around
  // "node.js not found: %w" or "djot conversion failed: %w, stderr: %s".
  errors::Result<std::string> ProcessDjot(const std::string& djotContent,
                                          const SiteArticles* siteArticles = nullptr) const;

  // Process (or ProcessDjot) for the content of the event eventID, remembered
  // under the event id, the format and the set of siteArticles (an empty id:
  // not remembered). A failure caused by the document is remembered too.
  errors::Result<std::string> ProcessDocument(const std::string& eventID, const std::string& content,
                                              const SiteArticles* siteArticles = nullptr,
                                              WikiFormat format = WikiFormat::AsciiDoc) const;
  struct Document {
    std::string EventID;
    std::string Content;
    WikiFormat Format = WikiFormat::AsciiDoc;
  };
  // ProcessDocument for each document, on all of the converter's workers at
  // once; result i is that of document i.
  std::vector<errors::Result<std::string>> ProcessAll(const std::vector<Document>& documents,
                                                      const SiteArticles* siteArticles = nullptr) const;

  const std::string& LinkBaseURL() const { return linkBaseURL_; }

  // Pipeline steps, in order.
  std::string rewriteLinks(const std::string& content, const SiteArticles* siteArticles = nullptr) const;
  // "node.js not found: %w" or "asciidoctor.js conversion failed: %w, stderr: %s".
  errors::Result<std::string> convertToHTML(const std::string& asciidocContent) const;
  static std::string sanitizeHTML(const std::string& html);
  std::string processLinks(const std::string& html) const;

  static std::string normalizeDTag(const std::string& dTag);

 private:
  Conversion process(const std::string& content, const SiteArticles* siteArticles, WikiFormat format) const;

  std::string linkBaseURL_;
  std::shared_ptr<const Converter> converter_;
  std::string memoPrefix_;
};

std::shared_ptr<Processor> NewProcessor(std::string linkBaseURL,
                                        std::chrono::milliseconds conversionTimeout = kDefaultConversionTimeout);

}  // namespace asciidoc
