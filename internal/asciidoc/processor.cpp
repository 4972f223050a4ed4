/*
 * Turns AsciiDoc or Djot text into sanitised HTML in a fixed order: links are rewritten in the
 * source, the converter makes the HTML, and a last pass sanitises it and marks links. Results for
 * documents with an event id are kept in the converter's memo. Whether a failure may be kept
 * travels beside the result in a thread-local flag, so a conversion and the reading of its flag
 * must happen on one thread.
 */
#include "internal/asciidoc/processor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "internal/asciidoc/djot.h"
#include "internal/asciidoc/links.h"
#include "internal/asciidoc/sanitize_html.h"

namespace asciidoc {

namespace {

// Whether the failure of this thread's last convertToHTML came from the
// document itself (see Conversion::lasting).
thread_local bool lastConversionLasting = false;

// A short tag of a set of site articles: equal sets, equal tags (FNV-1a over
// the sorted d tags).
std::string SiteArticlesTag(const SiteArticles* site) {
  // A null set and an empty one share this tag, which cannot equal a hash because those have 16
  // digits.
  if (!site || site->empty()) return "-";
  std::vector<const std::string*> tags;
  tags.reserve(site->size());
  for (const auto& t : *site) tags.push_back(&t);
  // Sorting pointers by the text they point to copies no strings and makes the tag independent of
  // the set's iteration order.
  std::sort(tags.begin(), tags.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  uint64_t h = 1469598103934665603ull;
  for (const std::string* t : tags) {
    for (unsigned char c : *t) h = (h ^ c) * 1099511628211ull;
    // Without this step the sets {ab, c} and {a, bc} would feed in the same bytes and get one tag.
    h = (h ^ 0xffu) * 1099511628211ull;  // separator: no byte of UTF-8 text
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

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

// memoPrefix_ reads the members because the parameters have been moved from by then, so
// linkBaseURL_ and converter_ must stay declared before it. The converter must not be null.
Processor::Processor(std::string linkBaseURL, std::shared_ptr<const Converter> converter)
    : linkBaseURL_(std::move(linkBaseURL)),
      converter_(std::move(converter)),
      memoPrefix_("asciidoc " + converter_->VersionTag() + " " + linkBaseURL_ + " ") {}

std::shared_ptr<Processor> NewProcessor(std::string linkBaseURL, std::chrono::milliseconds conversionTimeout) {
  return std::make_shared<Processor>(std::move(linkBaseURL), conversionTimeout);
}

errors::Result<std::string> Processor::Process(const std::string& asciidocContent,
                                               const SiteArticles* siteArticles) const {
  // Has to come before conversion: to Asciidoctor [[Hello World]] is anchor syntax and would not
  // come out as a link.
  std::string rewritten = rewriteLinks(asciidocContent, siteArticles);
  auto html = convertToHTML(rewritten);
  if (!html) return errors::Fail(errors::Errorf("failed to convert AsciiDoc to HTML: %w", html.error()));
  // Sanitising and link marking in one pass over the parsed document, last.
  return processLinks(*html);
}

std::string Processor::rewriteLinks(const std::string& content, const SiteArticles* siteArticles) const {
  return RewriteLinks(content, linkBaseURL_, siteArticles);
}

Conversion Processor::process(const std::string& content, const SiteArticles* siteArticles,
                              WikiFormat format) const {
  // Cleared first so that a value left by an earlier conversion on this thread is not taken for
  // this one's.
  lastConversionLasting = false;
  auto html = format == WikiFormat::Djot ? ProcessDjot(content, siteArticles) : Process(content, siteArticles);
  return {std::move(html), !html && lastConversionLasting};
}

errors::Result<std::string> Processor::ProcessDocument(const std::string& eventID, const std::string& content,
                                                       const SiteArticles* siteArticles, WikiFormat format) const {
  if (eventID.empty()) {
    return format == WikiFormat::Djot ? ProcessDjot(content, siteArticles) : Process(content, siteArticles);
  }
  // Which of its wiki links stay on the site depends on the site's articles.
  const std::string key = memoPrefix_ + WikiFormatName(format) + " " + SiteArticlesTag(siteArticles) + " " + eventID;
  // A hit may be a remembered failure as well as HTML. The content is not part of the key, so one
  // event id must stand for one content.
  if (auto known = converter_->Memo().Get(key)) return std::move(*known);
  Conversion c = process(content, siteArticles, format);
  // Other failures are returned but not stored, so the next call tries again.
  if (c.html || c.lasting) converter_->Memo().Put(key, c.html);
  return std::move(c.html);
}

std::vector<errors::Result<std::string>> Processor::ProcessAll(const std::vector<Document>& documents,
                                                               const SiteArticles* siteArticles) const {
  std::vector<errors::Result<std::string>> out(documents.size(), errors::Fail(errors::New("not converted")));
  // Each call assigns its own element and the vector never grows, so the calls need no lock
  // between them. The captured references require that ForEach returns only after its last call.
  converter_->ForEach(documents.size(), [&](size_t i) {
    out[i] = ProcessDocument(documents[i].EventID, documents[i].Content, siteArticles, documents[i].Format);
  });
  return out;
}

errors::Result<std::string> Processor::ProcessDjot(const std::string& djotContent,
                                                   const SiteArticles* siteArticles) const {
  std::string rewritten = RewriteDjotLinks(djotContent, linkBaseURL_, siteArticles);
  Conversion c = converter_->Convert(ContentKind::Djot, rewritten);
  lastConversionLasting = c.lasting;
  if (!c.html) return errors::Fail(errors::Errorf("failed to convert Djot to HTML: %w", c.html.error()));
  // Sanitising and link marking in one pass over the parsed document, last.
  return processLinks(*c.html);
}

errors::Result<std::string> Processor::convertToHTML(const std::string& asciidocContent) const {
  Conversion c = converter_->Convert(ContentKind::AsciiDoc, asciidocContent);
  // The return type has no place for this, so process picks it up after the call.
  lastConversionLasting = c.lasting;
  return std::move(c.html);
}

std::string Processor::sanitizeHTML(const std::string& html) { return SanitizeHTML(html); }

std::string Processor::processLinks(const std::string& html) const { return ProcessLinks(html, linkBaseURL_); }

std::string Processor::normalizeDTag(const std::string& dTag) { return NormalizeDTag(dTag); }

}  // namespace asciidoc
