// The HTML generator: renders complete pages from page data through the
// template files, converts article content and looks up author profiles.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/asciidoc/links.h"
#include "internal/asciidoc/wiki_format.h"
#include "internal/generator/author_profiles.h"
#include "internal/generator/interface.h"
#include "internal/generator/records.h"
#include "internal/generator/site_records.h"
#include "internal/nostr/events.h"
#include "internal/nostr/profile.h"
#include "internal/nostr/repo.h"
#include "internal/site/search.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace nostr {
class Client;
}
namespace asciidoc {
class Converter;
class Processor;
}
namespace tmpl {
class Value;
}

namespace generator {

// Bound on one AsciiDoc or Markdown conversion when none is configured.
inline constexpr std::chrono::seconds kDefaultConversionTimeout{10};

// Content of one event, for the batch conversions.
struct ContentDocument {
  std::string EventID;  // empty: the result is not remembered
  std::string Content;
  asciidoc::WikiFormat Format = asciidoc::WikiFormat::AsciiDoc;  // wiki articles may be Djot
};

class HTMLGenerator : public HTMLGeneratorInterface {
 public:
  // Use NewHTMLGenerator.
  // converter may be null: a worker pool with the given time bound is made.
  HTMLGenerator(std::string templateDir, std::string linkBaseURL, std::string siteName,
                std::string siteURL, std::string defaultImage, std::shared_ptr<nostr::Client> client,
                std::chrono::milliseconds conversionTimeout,
                std::shared_ptr<const asciidoc::Converter> converter = nullptr);
  ~HTMLGenerator() override;

  // Pages. Each returns the finished document or an error; nothing is kept.
  // newestBlogItem and newestArticleItem may be null.
  virtual errors::Result<std::string> GenerateLandingPage(
      const std::vector<WikiPageInfo>& wikiPages, const BlogItemInfo* newestBlogItem,
      const ArticleItemInfo* newestArticleItem, const std::vector<ArticleItemInfo>& allArticleItems,
      const std::vector<EBookInfo>& allEBooks) const;
  virtual errors::Result<std::string> GenerateWikiPage(const nostr::WikiEvent& wiki,
                                                       const std::vector<WikiPageInfo>& wikiPages,
                                                       const std::vector<FeedItemInfo>& feedItems) const;
  // wikiIndex may be null.
  virtual errors::Result<std::string> GenerateWikiIndexPage(
      const nostr::IndexEvent* wikiIndex, const std::vector<WikiPageInfo>& wikiPages,
      const std::vector<FeedItemInfo>& feedItems) const;
  virtual errors::Result<std::string> GenerateBlogPage(const nostr::IndexEvent& blogIndex,
                                                       const std::vector<BlogItemInfo>& blogItems,
                                                       const std::vector<FeedItemInfo>& feedItems) const;
  virtual errors::Result<std::string> GenerateArticlesPage(
      const std::vector<ArticleItemInfo>& articleItems, const std::vector<FeedItemInfo>& feedItems) const;
  virtual errors::Result<std::string> GenerateEBooksPage(const std::vector<EBookInfo>& ebooks,
                                                         const std::vector<FeedItemInfo>& feedItems) const;
  virtual errors::Result<std::string> GenerateFeedPage(const std::vector<FeedItemInfo>& feedItems) const;
  errors::Result<std::string> GenerateContactPage(
      bool success, const std::string& errorMsg, const std::string& eventID,
      const std::map<std::string, std::string>* formData,
      const nostr::RepoAnnouncement* repoAnnouncement, const std::vector<FeedItemInfo>& feedItems,
      const nostr::Profile* profile) const override;
  errors::Result<std::string> GenerateErrorPage(int statusCode,
                                                const std::vector<FeedItemInfo>& feedItems) const override;

  // An item's own page (template "post.html"), the on-site reader of an
  // e-book ("reader.html") and the search page with its hits ("search.html").
  // profiles: the authors on the page, looked up once for a whole section.
  virtual errors::Result<std::string> GenerateItemPage(const ItemPage& page, const nostr::ProfileMap& profiles) const;
  virtual errors::Result<std::string> GenerateEBookReaderPage(const ReaderPage& page,
                                                              const nostr::ProfileMap& profiles) const;
  errors::Result<std::string> GenerateSearchPage(const std::string& query,
                                                 const std::vector<site::SearchHit>& hits) const;

  // Content conversion: finished, sanitised HTML. Wiki links to one of
  // siteArticles (d tags of this site's wiki) point to its page here.
  virtual errors::Result<std::string> ProcessAsciiDoc(const std::string& content,
                                                      const asciidoc::SiteArticles* siteArticles = nullptr) const;
  virtual errors::Result<std::string> ProcessMarkdown(const std::string& markdownContent) const;
  // The same for many events at once, converted on all converter workers in
  // parallel; result i belongs to document i. Results are remembered by event
  // id, so an unchanged event is not converted again (nor one whose conversion
  // failed by its own fault, until it changes); GenerateWikiPage uses what
  // ProcessAsciiDocAll remembered.
  virtual std::vector<errors::Result<std::string>> ProcessAsciiDocAll(
      const std::vector<ContentDocument>& docs, const asciidoc::SiteArticles* siteArticles = nullptr) const;
  virtual std::vector<errors::Result<std::string>> ProcessMarkdownAll(const std::vector<ContentDocument>& docs) const;

  const asciidoc::Converter& Converter() const { return *converter_; }

  // The AsciiDoc processor made at construction.
  const asciidoc::Processor& AsciidocProcessor() const { return *asciidocProc_; }

  const std::string& TemplateDir() const { return templateDir_; }
  const std::string& LinkBaseURL() const { return linkBaseURL_; }
  const std::string& SiteName() const { return siteName_; }
  const std::string& SiteURL() const { return siteURL_; }
  const std::string& DefaultImage() const { return defaultImage_; }

  // Renders "base.html" of a set parsed from components.html, base.html and
  // templateName; "failed to parse templates: %w" / "failed to execute base template: %w".
  errors::Result<std::string> renderTemplate(const std::string& templateName, const PageData& data) const;

  // Profiles of the given authors (duplicates and empty keys dropped), bounded
  // by 10 seconds; any failure gives an empty map.
  nostr::ProfileMap fetchProfilesBatch(const ctx::Context& ctx, const std::vector<std::string>& pubkeys) const;

  // Looks the wiki's authors up in one batch; the article pages rendered in the
  // next minutes use the answer instead of a lookup each.
  void LookUpWikiAuthors(const ctx::Context& ctx, const std::vector<std::string>& pubkeys) const;

 private:
  // Parses components.html, base.html and pageFile into a fresh set and
  // executes "base.html" with data, using the given error prefixes.
  errors::Result<std::string> render(const std::string& pageFile, const tmpl::Value& data,
                                     const char* parseFormat, const char* execFormat) const;
  PageData basePage(std::string title, std::string description, std::string canonicalURL) const;
  // An event's image as an absolute https URL, else the default social image.
  std::string absoluteImage(const std::string& image) const;
  // The summary, else the start of the content's text, else the title.
  std::string describe(const std::string& summary, const std::string& html, const std::string& title) const;

  std::string templateDir_;
  std::shared_ptr<const asciidoc::Converter> converter_;
  std::shared_ptr<const asciidoc::Processor> asciidocProc_;
  std::string linkBaseURL_;
  std::string siteName_;
  std::string siteURL_;
  std::string defaultImage_;
  std::shared_ptr<nostr::Client> nostrClient_;
  std::shared_ptr<AuthorProfiles> wikiAuthors_ = std::make_shared<AuthorProfiles>();
  std::chrono::milliseconds conversionTimeout_;
};

// Checks that the ten page templates parse, then builds the generator. client may be null.
errors::Result<std::shared_ptr<HTMLGenerator>> NewHTMLGenerator(
    const std::string& templateDir, const std::string& linkBaseURL, const std::string& siteName,
    const std::string& siteURL, const std::string& defaultImage, std::shared_ptr<nostr::Client> client,
    std::chrono::milliseconds conversionTimeout = kDefaultConversionTimeout,
    std::shared_ptr<const asciidoc::Converter> converter = nullptr);

// The d tags of the wiki's articles, for ProcessAsciiDoc.
asciidoc::SiteArticles SiteArticlesOf(const std::vector<WikiPageInfo>& wikiPages);

}  // namespace generator
