#include "internal/asciidoc/processor.h"

#include "internal/asciidoc/links.h"
#include "internal/asciidoc/sanitize_html.h"

namespace asciidoc {

namespace {

// Whether the failure of this thread's last convertToHTML came from the
// document itself (see Conversion::lasting).
thread_local bool lastConversionLasting = false;

std::shared_ptr<const Converter> OwnConverter(std::chrono::milliseconds timeout, std::vector<std::string> env) {
  ConverterSettings s;
  s.timeout = timeout;
  s.env = std::move(env);
  return NewConverter(std::move(s));
}

}  // namespace

Processor::Processor(std::string linkBaseURL, std::chrono::milliseconds conversionTimeout,
                     std::vector<std::string> childEnv)
    : Processor(std::move(linkBaseURL), OwnConverter(conversionTimeout, std::move(childEnv))) {}

Processor::Processor(std::string linkBaseURL, std::shared_ptr<const Converter> converter)
    : linkBaseURL_(std::move(linkBaseURL)),
      converter_(std::move(converter)),
      memoPrefix_("asciidoc " + converter_->VersionTag() + " " + linkBaseURL_ + " ") {}

std::shared_ptr<Processor> NewProcessor(std::string linkBaseURL, std::chrono::milliseconds conversionTimeout) {
  return std::make_shared<Processor>(std::move(linkBaseURL), conversionTimeout);
}

errors::Result<std::string> Processor::Process(const std::string& asciidocContent) const {
  std::string rewritten = rewriteLinks(asciidocContent);
  auto html = convertToHTML(rewritten);
  if (!html) return errors::Fail(errors::Errorf("failed to convert AsciiDoc to HTML: %w", html.error()));
  return processLinks(sanitizeHTML(*html));
}

Conversion Processor::process(const std::string& asciidocContent) const {
  lastConversionLasting = false;
  auto html = Process(asciidocContent);
  return {std::move(html), !html && lastConversionLasting};
}

errors::Result<std::string> Processor::ProcessDocument(const std::string& eventID,
                                                       const std::string& asciidocContent) const {
  if (eventID.empty()) return Process(asciidocContent);
  const std::string key = memoPrefix_ + eventID;
  if (auto known = converter_->Memo().Get(key)) return std::move(*known);
  Conversion c = process(asciidocContent);
  if (c.html || c.lasting) converter_->Memo().Put(key, c.html);
  return std::move(c.html);
}

std::vector<errors::Result<std::string>> Processor::ProcessAll(const std::vector<Document>& documents) const {
  std::vector<errors::Result<std::string>> out(documents.size(), errors::Fail(errors::New("not converted")));
  converter_->ForEach(documents.size(),
                      [&](size_t i) { out[i] = ProcessDocument(documents[i].EventID, documents[i].Content); });
  return out;
}

std::string Processor::rewriteLinks(const std::string& content) const { return RewriteLinks(content, linkBaseURL_); }

errors::Result<std::string> Processor::convertToHTML(const std::string& asciidocContent) const {
  Conversion c = converter_->Convert(ContentKind::AsciiDoc, asciidocContent);
  lastConversionLasting = c.lasting;
  return std::move(c.html);
}

std::string Processor::sanitizeHTML(const std::string& html) { return SanitizeHTML(html); }

std::string Processor::processLinks(const std::string& html) const { return ProcessLinks(html, linkBaseURL_); }

std::string Processor::normalizeDTag(const std::string& dTag) { return NormalizeDTag(dTag); }

}  // namespace asciidoc
