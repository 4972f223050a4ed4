/*
 * Builds the generator that turns page data into finished HTML and holds the parts that page
 * builders share. NewHTMLGenerator parses the startup templates once as a check, then the
 * constructor wires up the converter, the AsciiDoc processor and the site settings. Page data can
 * start from basePage, take its authors from fetchProfilesBatch and go through renderTemplate or
 * render, which read the template files anew for each page. The methods here are const and change
 * no member.
 */
#include "internal/generator/html.h"

#include <filesystem>
#include <set>
#include <utility>

#include "internal/asciidoc/processor.h"
#include "internal/generator/dates.h"
#include "internal/generator/funcs.h"
#include "internal/generator/values.h"
#include "internal/nostr/client.h"
#include "platform/template/template.h"

namespace generator {
namespace {

// The files that must parse for the generator to start.
constexpr const char* kStartupTemplates[] = {"components.html", "base.html", "landing.html", "page.html",
                                              "blog.html",       "wiki.html", "contact.html", "feed.html",
                                              "404.html",        "500.html"};

constexpr std::chrono::seconds kProfileLookupTimeout{10};

// Normalising works on the text alone and touches no file: "templates/" and "./base.html" give
// "templates/base.html".
std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).lexically_normal().string();
}

}  // namespace

// Members are initialised in the order the class declares them, which matters twice: converter_
// must exist before asciidocProc_ takes it, and asciidocProc_ reads the linkBaseURL parameter
// before linkBaseURL_ moves it away. Declaring linkBaseURL_ above asciidocProc_ would hand the
// processor a moved-from string.
HTMLGenerator::HTMLGenerator(std::string templateDir, std::string linkBaseURL, std::string siteName,
                             std::string siteURL, std::string defaultImage,
                             std::shared_ptr<nostr::Client> client, std::chrono::milliseconds conversionTimeout,
                             std::shared_ptr<const asciidoc::Converter> converter)
    : templateDir_(std::move(templateDir)),
      converter_(converter ? std::move(converter) : [&] {
        asciidoc::ConverterSettings s;
        s.timeout = conversionTimeout;
        return asciidoc::NewConverter(std::move(s));
      }()),
      asciidocProc_(std::make_shared<const asciidoc::Processor>(linkBaseURL, converter_)),
      linkBaseURL_(std::move(linkBaseURL)),
      siteName_(std::move(siteName)),
      siteURL_(std::move(siteURL)),
      defaultImage_(std::move(defaultImage)),
      nostrClient_(std::move(client)),
      conversionTimeout_(conversionTimeout) {}

HTMLGenerator::~HTMLGenerator() = default;

errors::Result<std::shared_ptr<HTMLGenerator>> NewHTMLGenerator(
    const std::string& templateDir, const std::string& linkBaseURL, const std::string& siteName,
    const std::string& siteURL, const std::string& defaultImage, std::shared_ptr<nostr::Client> client,
    std::chrono::milliseconds conversionTimeout, std::shared_ptr<const asciidoc::Converter> converter) {
  // One set holding all page files: it is never executed, later definitions of
  // a shared name simply replace earlier ones.
  tmpl::Set set;
  set.Funcs(TemplateFuncs());
  for (const char* name : kStartupTemplates) {
    // The first bad file ends the check, and its error goes out without a prefix.
    if (auto st = set.ParseFiles({joinPath(templateDir, name)}); !st) return errors::Fail(st.error());
  }
  return std::make_shared<HTMLGenerator>(templateDir, linkBaseURL, siteName, siteURL, defaultImage,
                                         std::move(client), conversionTimeout, std::move(converter));
}

// The set is built per call, so an edited template file takes effect on the next page and renders
// share no parsed state. The page file is parsed last, so its definitions replace those of the
// same name in the two shared files. Both formats need one %w, which takes the underlying error.
errors::Result<std::string> HTMLGenerator::render(const std::string& pageFile, const tmpl::Value& data,
                                                  const char* parseFormat, const char* execFormat) const {
  tmpl::Set set;
  set.Funcs(TemplateFuncs());
  auto st = set.ParseFiles({joinPath(templateDir_, "components.html"), joinPath(templateDir_, "base.html"),
                            joinPath(templateDir_, pageFile)});
  if (!st) return errors::Fail(errors::Errorf(parseFormat, st.error()));
  auto out = set.Execute("base.html", data);
  if (!out) return errors::Fail(errors::Errorf(execFormat, out.error()));
  return std::move(*out);
}

errors::Result<std::string> HTMLGenerator::renderTemplate(const std::string& templateName,
                                                          const PageData& data) const {
  return render(templateName, ToValue(data), "failed to parse templates: %w",
                "failed to execute base template: %w");
}

PageData HTMLGenerator::basePage(std::string title, std::string description, std::string canonicalURL) const {
  PageData d;
  d.Title = std::move(title);
  d.Description = std::move(description);
  d.CanonicalURL = std::move(canonicalURL);
  // Plain joining: a site URL without a trailing slash needs an image path that starts with one.
  d.OGImage = siteURL_ + defaultImage_;
  d.OGType = "website";
  d.SiteName = siteName_;
  d.SiteURL = siteURL_;
  // Worked out for each page, so a long-running process follows the change of year.
  d.CurrentYear = CurrentLocalYear();
  return d;
}

nostr::ProfileMap HTMLGenerator::fetchProfilesBatch(const ctx::Context& ctx,
                                                    const std::vector<std::string>& pubkeys) const {
  if (!nostrClient_ || pubkeys.empty()) return {};
  std::vector<std::string> unique;
  std::set<std::string> seen;
  // Keeps the first appearance of each key: {A, "", B, A} asks for {A, B}, in that order.
  for (const auto& pk : pubkeys) {
    if (pk.empty()) continue;
    if (seen.insert(pk).second) unique.push_back(pk);
  }
  if (unique.empty()) return {};
  auto [lookupCtx, cancel] = ctx::WithTimeout(ctx, kProfileLookupTimeout);
  auto profiles = nostrClient_->FetchProfilesBatch(lookupCtx, unique);
  cancel();
  // A failed lookup is dropped here, so callers cannot tell it from authors without a profile.
  if (!profiles) return {};
  return std::move(*profiles);
}

std::vector<errors::Result<std::string>> HTMLGenerator::ProcessAsciiDocAll(
    const std::vector<ContentDocument>& docs, const asciidoc::SiteArticles* siteArticles) const {
  std::vector<asciidoc::Processor::Document> in;
  in.reserve(docs.size());
  // The order is kept, because callers match result i to document i.
  for (const auto& d : docs) in.push_back({d.EventID, d.Content, d.Format});
  return asciidocProc_->ProcessAll(in, siteArticles);
}

errors::Result<std::string> HTMLGenerator::ProcessAsciiDoc(const std::string& content,
                                                           const asciidoc::SiteArticles* siteArticles) const {
  return asciidocProc_->Process(content, siteArticles);
}

asciidoc::SiteArticles SiteArticlesOf(const std::vector<WikiPageInfo>& wikiPages) {
  asciidoc::SiteArticles site;
  for (const auto& p : wikiPages) site.insert(p.DTag);
  return site;
}

}  // namespace generator
