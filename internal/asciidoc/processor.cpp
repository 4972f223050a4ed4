#include "internal/asciidoc/processor.h"

#include "internal/asciidoc/links.h"
#include "internal/asciidoc/sanitize_html.h"

namespace asciidoc {

const char* const kAsciidoctorScript = R"js(
const asciidoctor = require('@asciidoctor/core')();
const highlighting = require('./internal/asciidoc/js/highlight.js').useAsciidoctor(asciidoctor);
const input = require('fs').readFileSync(0, 'utf8');
try {
  const html = asciidoctor.convert(input, {
    safe: 'safe',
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
  });
  process.stdout.write(html);
} catch (err) {
  process.stderr.write('Error converting AsciiDoc: ' + (err && err.message) + '\n');
  process.exit(1);
}
)js";

Processor::Processor(std::string linkBaseURL, std::chrono::milliseconds conversionTimeout,
                     std::vector<std::string> childEnv)
    : linkBaseURL_(std::move(linkBaseURL)), converter_{conversionTimeout, std::move(childEnv)} {}

std::shared_ptr<Processor> NewProcessor(std::string linkBaseURL, std::chrono::milliseconds conversionTimeout) {
  return std::make_shared<Processor>(std::move(linkBaseURL), conversionTimeout);
}

errors::Result<std::string> Processor::Process(const std::string& asciidocContent) const {
  std::string rewritten = rewriteLinks(asciidocContent);
  auto html = convertToHTML(rewritten);
  if (!html) return errors::Fail(errors::Errorf("failed to convert AsciiDoc to HTML: %w", html.error()));
  return processLinks(sanitizeHTML(*html));
}

std::string Processor::rewriteLinks(const std::string& content) const { return RewriteLinks(content, linkBaseURL_); }

errors::Result<std::string> Processor::convertToHTML(const std::string& asciidocContent) const {
  return RunConverter(kAsciidoctorScript, asciidocContent, converter_,
                      "asciidoctor.js conversion failed: %w, stderr: %s");
}

std::string Processor::sanitizeHTML(const std::string& html) { return SanitizeHTML(html); }

std::string Processor::processLinks(const std::string& html) const { return ProcessLinks(html, linkBaseURL_); }

std::string Processor::normalizeDTag(const std::string& dTag) { return NormalizeDTag(dTag); }

}  // namespace asciidoc
