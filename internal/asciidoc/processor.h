// The AsciiDoc processor: turns the AsciiDoc content of wiki articles and blog
// sections into HTML that can be placed into a page as trusted markup.
//
// Pipeline: rewriteLinks (wiki links and Nostr links to the event viewer) ->
// convertToHTML (Asciidoctor in a Node.js child process) -> sanitizeHTML ->
// processLinks (external links open in a new tab, with noopener).
//
// A processor is read-only once made and may be used from several threads at
// once; every conversion runs in its own child processes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/asciidoc/converter.h"
#include "platform/errors/error.h"

namespace asciidoc {

class Processor {
 public:
  // linkBaseURL is used exactly as configured: it is followed directly by
  // "/events". conversionTimeout bounds each child process (zero: none).
  // childEnv holds "NAME=value" entries added to the converters' environment.
  explicit Processor(std::string linkBaseURL,
                     std::chrono::milliseconds conversionTimeout = kDefaultConversionTimeout,
                     std::vector<std::string> childEnv = {});

  // The finished HTML, or "failed to convert AsciiDoc to HTML: %w".
  errors::Result<std::string> Process(const std::string& asciidocContent) const;
  // The same pipeline for a Djot document (djot.h): RewriteDjotLinks, the Djot converter,
  // sanitizeHTML, processLinks. "failed to convert Djot to HTML: %w" around
  // "node.js not found: %w" or "djot conversion failed: %w, stderr: %s".
  errors::Result<std::string> ProcessDjot(const std::string& djotContent) const;

  const std::string& LinkBaseURL() const { return linkBaseURL_; }

  // Pipeline steps, in order.
  std::string rewriteLinks(const std::string& content) const;
  // "node.js not found: %w" or "asciidoctor.js conversion failed: %w, stderr: %s".
  errors::Result<std::string> convertToHTML(const std::string& asciidocContent) const;
  static std::string sanitizeHTML(const std::string& html);
  std::string processLinks(const std::string& html) const;

  static std::string normalizeDTag(const std::string& dTag);

 private:
  std::string linkBaseURL_;
  ConverterOptions converter_;
};

std::shared_ptr<Processor> NewProcessor(std::string linkBaseURL,
                                        std::chrono::milliseconds conversionTimeout = kDefaultConversionTimeout);

// The inline script run by "node -e" for AsciiDoc.
extern const char* const kAsciidoctorScript;

}  // namespace asciidoc
